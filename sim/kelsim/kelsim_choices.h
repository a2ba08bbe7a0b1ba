// What the simulated management processor does where the host side leaves the
// processor open. One place, so a test or a reader can see every choice.
#pragma once

#include <cstdint>

namespace kelsim {

// ---- SMIF services, BLOB store and Redfish (sim/kelsim/services.h) ----
// BLOB command statuses: not found, exists (create with an If-None-Match that
// matches), ETag mismatch (an If-Match that differs), a malformed request
// (bad names, a write past the end, an unknown sub-operation) and an object
// that would pass the store's limit.
constexpr uint32_t kBlobStatusNotFound = 212;
constexpr uint32_t kBlobStatusExists = 217;
constexpr uint32_t kBlobStatusEtagMismatch = 222;
constexpr uint32_t kBlobStatusBadRequest = 203;
constexpr uint32_t kBlobStatusTooLarge = 227;
// The largest object the store keeps (the host reads at most 32 MiB).
constexpr int kBlobStoreMaxObject = 32 * 1024 * 1024;
// A Redfish reply goes inline up to what a secured channel can carry; a
// longer one is written to the response object the request named. With the
// profile's "fullInlineReplies" a clear channel inlines up to the whole
// packet (4096 - 20 bytes of reply header).
constexpr int kRedfishInlineReplyMax = 4060;
// A repository read of an unknown file, or one whose name holds "/" or
// "..", answers this command status.
constexpr uint32_t kRepoStatusNoFile = 2;
// A repository read refused by the control face's download-failure switch.
constexpr uint32_t kRepoStatusTransferFailed = 3;
// A channel's next request is awaited this long after a reply before the
// event loop gets its turn again, and for at most the window in all.
constexpr int kDirectServePollMs = 1;
constexpr int kDirectServeWindowMs = 20;
// BLOB objects reach the disk once the store has been quiet this long (and at the end of the run).
constexpr int kBlobFlushDelayMs = 200;
// The resource tree reaches the disk this long after a change (and at the end of the run).
constexpr int kTreeSaveDelayMs = 100;
// The pass string of LegacyFlash sub-operation 4 when the profile names none.
constexpr const char* kDefaultPassString = "kelsim-pass";
// Other choices:
// - the tree answers 204 (no body) for an existing resource whose document is
//   empty and that has no children (an empty namespace), 404 for an absent one;
// - a resource that has children is a collection, unless its "@odata.type"
//   names something other than a collection: GET adds "Members" (each
//   {"@odata.id": path}, after any the document lists itself) and
//   "Members@odata.count";
// - on the control face only, a GET adds what a document lacks: its
//   "@odata.id" (the path it was made under) and, on a collection, an
//   "@odata.type" (the standard name for Systems, Managers, Sessions,
//   VirtualMedia and Chassis, else "#<segment>Collection.<segment>Collection");
//   an empty resource still answers 204;
// - POST to an existing resource makes a child named by a running number
//   (201 with Location); POST to the sessions collection logs in instead;
// - every channel-side request but GET of the service root and the session
//   POST needs an X-Auth-Token: a session's token or the channel's session key;
// - session tokens are 32 printable characters;
// - a provider POSTed to /redfish/v1/Providers/ makes each of its "Resources"
//   hrefs an empty resource (204) until written; deleting the provider drops
//   them with everything below;
// - channel-side writes under a registered provider's resource need its
//   "ProviderId" in the provider header (else 403);
// - a gzip body is kept as sent: {"ContentEncoding", "Length", "Data" (Base64)};
// - a virtual-media PATCH sets "Inserted" from "Image" (a URL: true, null:
//   false); with media busy an insert is refused with 400 and the message
//   "Maximum number of connections are already established";
// - Managers/1/DateTime answers the processor's clock (the host's UTC time,
//   moved or frozen by the control face's /clock) unless a "DateTime" was written;
// - a fault may name "messageId" and "message" for its error body, or a raw
//   "body" sent as it is;
// - listing names are sorted; a part holds what fits in the reply.

// Choices of the simulated host's virtual media (sim/kelsim/vmediahost.cpp,
// the profile's "virtualMediaHost" object, switched through /vmediahost):
// - an insert publishes a drive only when the URL's path (under "imageRoot"
//   when set) names an image of the medium's kind on this machine: an ISO 9660
//   file for the DVD, a FAT image for the floppy; anything else shows nothing
//   on the host, though the processor reports the medium inserted;
// - a DVD drive is the lowest free "srN" and is added at the end of the
//   "drive name:" line; the floppy is the lowest free "sdX" (no CD-ROM entry);
// - the device file is a symlink to the image; vendor and model files hold
//   one line each: kVMediaVendor and kVMediaDvdModel or kVMediaFloppyModel
//   unless switched;
// - auto-mount extracts the image into the kind's folder (xorriso, or mtools
//   for the floppy) and adds "DEVICE on FOLDER type iso9660 (ro)" or
//   "... type vfat (rw)" to the mount stand-in's table; a tool run is cut at
//   kVMediaToolLimitMs;
// - a new insert ejects what the medium held first; eject removes the drive,
//   its files and the auto-mount (line and folder); a mount the host's own
//   mount tool made of the device stays as it is.
// - drives are held in memory: a restarted kelsim forgets them, and what they
//   left on the host stays.
constexpr const char* kVMediaVendor = "Kel";
constexpr const char* kVMediaDvdModel = "Virtual DVD-ROM";
constexpr const char* kVMediaFloppyModel = "Virtual Floppy";
constexpr int kVMediaToolLimitMs = 60000;

// A reply carries the request's command with bit 15 set.
constexpr uint16_t kReplyCommandBit = 0x8000;

// Length of the GetStatus reply: the header, the command status and every
// field up to the security state at offset 72, rounded up.
constexpr int kStatusReplyLength = 80;

// Processor kind byte sent in the status reply: generations 1 to 3 use the
// kinds the host decodes to them (3, 4, 5); later generations send kind 6 and
// their number in the generation byte.
constexpr uint8_t kKindForLaterGenerations = 6;

// A command the simulator does not serve is answered with a CHIF error reply
// (12 bytes) carrying this code.
constexpr uint32_t kErrorUnsupportedCommand = 0xFFFF0001u;

// A stale reply repeats the reply with the sequence number one below the
// request's (the number an earlier request would have had).
constexpr uint16_t kStaleSequenceOffset = 1;

// Restart through the control face without a body: the processor is away this long.
constexpr int kDefaultRestartDownMs = 1000;

// A security command the processor refuses (bad password, wrong key
// agreement, no certificate configured) answers this command status.
constexpr uint32_t kSecurityCommandRefused = 0x00000001u;

// Privilege bits of a user whose profile entry names none.
constexpr uint32_t kDefaultPrivileges = 0x0000001Fu;

// Further choices of the security side (sim/kelsim/security.cpp):
// - replies to protected requests are protected too and carry flags bit 0;
//   once a channel is keyed, every error reply (command 0xFFFF) is protected;
// - a protected request whose tag does not match (forged or replayed) gets no
//   answer and leaves the receive counter where it was ("refused" in the trace);
// - before a login only the password and certificate logins are taken, and they
//   must carry 32 zero bytes for the session key; afterwards every protected
//   request must carry the session key, or it is answered with the access-denied
//   error reply ("session-refused" in the trace);
// - session keys are 32 printable bytes with a non-zero first byte;
// - a certificate login is taken from any certificate that chains to the
//   profile's client CA and whose signature over the transcript hash verifies;
// - in the CNSA state (security state above 5) only the ECDHE agreement is taken.

// Choices of the HTTPS face (sim/kelsim/httpsface.cpp, the profile's "https" object):
// - it listens on 127.0.0.1 only (port 0 unless "port" names one) and prints
//   "kelsim: https port N"; client certificates are asked for, not required,
//   and one that does not chain to "clientCa" ends the handshake;
// - the Redfish tree answers as it does over a channel (sessions checked);
//   replies carry "Connection: Keep-Alive" unless "keepAlive" is false, and
//   "chunked" re-sends each body as two chunks and the final zero chunk;
// - GET "/html/login_cert.html" makes a session for the user whose profile
//   name equals the client certificate's common name (200 with X-Auth-Token
//   and a Location ".../Sessions/CERTn/"), and answers 401 to anyone else.

// Choices of the server health log (service 17, sim/kelsim/blackbox.cpp):
// - results: 0 done; 2 a bad argument (unknown class, a record larger than the
//   feeder's record size, a size that is not whole descriptors, an absent
//   file); 5 an unknown feeder, file or directory handle; 4 an operation it
//   does not serve;
// - class numbers start at 32 and a class name allocated again gets its number
//   again; feeder handles start at 0x1001 and never repeat;
// - every reply is the 8-byte header plus the fields up to the last one it
//   fills, command = request command | 0x8000;
// - health-log files live in memory in one flat directory; a mode holding "w"
//   creates or empties the file, "a" creates it and starts at its end, any
//   other mode needs the file to exist.

// Choices of the update task queue (sim/kelsim/taskqueue.cpp):
// - "/redfish/v1/UpdateService/UpdateTaskQueue" always exists; its items are
//   the documents directly below it, listed in the order of their last path
//   segment (numbers by value), with "Members@odata.count";
// - "?$expand=." gives each item whole, with its "@odata.id"; an item read alone
//   carries its "@odata.id" too;
// - with the control face's switch POST /taskqueue {"unreadable": true} the
//   listing still answers, an item answers 500 and the expanded reply breaks
//   off after '{"Members":[' (status 200).
// - "/redfish/v1/UpdateService/ComponentRepository" is a collection of the
//   same kind (listed and expanded the same way); the files themselves are
//   read from the profile's "repository" folder;
// - every PATCH of an item merges into it and sets its "Modified" to the
//   processor's clock; the host's PATCHes are recorded in order with their
//   bodies and statuses (GET /taskqueue/patches; DELETE clears);
// - POST /taskqueue/script {"item": path, "steps": [...]} scripts an item:
//   a step {"afterPolls": N, "set": {...}} (merged; "Modified" set to the
//   clock unless the step names it), {"afterPolls": N, "put": {...}} or
//   {"afterPolls": N, "delete": true} takes effect once the host has read the
//   item N times, so read N+1 sees it (N = 0: at the first read); only the
//   host's reads of the item itself count (each attempt of a repeated read
//   too), not the console's or the queue's;
// - POST /clock {"set": ISO 8601, "advanceSeconds": n, "frozen": bool} moves
//   the processor's clock; a running clock keeps running from the time set;
// - POST /repository {"failDownloads": true, "name": file, "afterPieces": N}
//   fails the repository reads of that file (every file without a name) from
//   piece N on (2048 bytes a piece; N > 0 leaves a partial file on the host)
//   with status kRepoStatusTransferFailed until switched off; GET lists the
//   names whose transfer began ("transfers"); DELETE resets both.

}  // namespace kelsim
