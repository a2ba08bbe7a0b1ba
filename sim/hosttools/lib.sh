# Shared by the host-tool stand-ins; see README.md for the conventions.
# Sets SIM (the stand-ins' folder in the sandbox) and TOOL, and records the call.

TOOL=$(basename "$0")
if [ -n "${OXU_SIM_ROOT:-}" ]; then
  SIM_ROOT=$OXU_SIM_ROOT
elif [ -n "${OXU_HOST_SETTINGS:-}" ]; then
  SIM_ROOT=$(dirname "$OXU_HOST_SETTINGS")
else
  echo "$TOOL (stand-in): neither OXU_SIM_ROOT nor OXU_HOST_SETTINGS names a sandbox" >&2
  exit 2
fi
SIM=$SIM_ROOT/hosttools
mkdir -p "$SIM" || exit 2
printf '%s\n' "$*" >>"$SIM/$TOOL.log"

# Prints the canned answer of this tool and exits with its status, when the
# sandbox holds one (any of <tool>.out, <tool>.err, <tool>.status).
sim_canned() {
  if [ -e "$SIM/$TOOL.out" ] || [ -e "$SIM/$TOOL.err" ] || [ -e "$SIM/$TOOL.status" ]; then
    [ -e "$SIM/$TOOL.out" ] && cat "$SIM/$TOOL.out"
    [ -e "$SIM/$TOOL.err" ] && cat "$SIM/$TOOL.err" >&2
    exit "$(cat "$SIM/$TOOL.status" 2>/dev/null || echo 0)"
  fi
}

# The generation number of the simulated server ("Mk10" in $SIM/generation
# gives 10), 0 when none is set.
sim_generation() {
  sed -n 's/^[^0-9]*\([0-9][0-9]*\).*/\1/p' "$SIM/generation" 2>/dev/null | head -n 1 | grep . || echo 0
}
