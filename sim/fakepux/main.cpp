// fakepux: the update engine's stand-in. Installed into a staging tree as
// x64/zqpux_bin_x64 (pux_bin_x64 for the other build) and, under its second
// name x64/zqpux_service_x64 (pux_service_x64), as the engine's service.
// It is driven by "fakepux.scenario" beside it, or by the file that
// OXU_FAKEPUX_SCENARIO names (key=value lines, see sim/fakepux/README.md), and
// speaks only the engine's side of the contract:
//   -v                 prints the scenario's version line;
//   ... -inputfileenc F  reads one key line from standard input, decodes F
//                      (hex, AES-128-CBC, zero IV, filler/padding bytes of the
//                      pad count), records what it was given, writes the
//                      scenario's reports and exits with the scenario's code.
// It links OpenSSL directly and nothing of the program it stands in for.
#include "listing_turn.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Scenario = std::map<std::string, std::string>;

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

Scenario readScenario(const fs::path& file)
{
    Scenario s;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        s[trim(line.substr(0, eq))] = line.substr(eq + 1);  // value kept as written
    }
    return s;
}

std::string get(const Scenario& s, const std::string& key, const std::string& fallback = std::string())
{
    const auto it = s.find(key);
    return it == s.end() ? fallback : it->second;
}

long getNumber(const Scenario& s, const std::string& key, long fallback)
{
    const std::string v = trim(get(s, key));
    if (v.empty())
        return fallback;
    return std::strtol(v.c_str(), nullptr, 10);
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!trim(item).empty())
            out.push_back(trim(item));
    return out;
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool fromHex(const std::string& text, std::string& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// One line from standard input, byte by byte, so the caller may keep the pipe open.
std::string readKeyLine()
{
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n == 1) {
            if (c == '\n')
                break;
            line += c;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return line;
}

// The input file's block: 16 filler bytes, the text, the padding; filler and
// padding bytes all hold the padding count.
bool decodeInput(const std::string& fileText, const std::string& keyHex, std::string& text, std::string& why)
{
    std::string key, cipher;
    if (keyHex.size() != 32 || !fromHex(keyHex, key)) {
        why = "key is not 32 hex digits";
        return false;
    }
    if (!fromHex(trim(fileText), cipher) || cipher.size() < 16 || cipher.size() % 16) {
        why = "input file is not hex text of whole blocks";
        return false;
    }
    std::string plain(cipher.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {0};
    int n1 = 0, n2 = 0;
    const bool ok = ctx &&
                    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&plain[0]), &n1,
                                      reinterpret_cast<const unsigned char*>(cipher.data()),
                                      static_cast<int>(cipher.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&plain[0]) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || static_cast<size_t>(n1 + n2) != cipher.size()) {
        why = "decryption failed";
        return false;
    }
    const unsigned char p = static_cast<unsigned char>(plain[0]);
    if (p > 15) {
        why = "filler byte out of range";
        return false;
    }
    for (int i = 0; i < 16; ++i)
        if (static_cast<unsigned char>(plain[i]) != p) {
            why = "filler bytes differ";
            return false;
        }
    for (size_t i = plain.size() - p; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != p) {
            why = "padding bytes differ";
            return false;
        }
    text = plain.substr(16, plain.size() - 16 - p);
    return true;
}

std::map<std::string, std::string> inputKeys(const std::string& text)
{
    std::map<std::string, std::string> keys;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

std::string stamp()
{
    static int serial = 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "_" +
           std::to_string(::getpid()) + "_" + std::to_string(++serial);
}

bool copyTemplate(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    const fs::path tmp = to.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!out)
            return false;
    }
    fs::rename(tmp, to, ec);  // readers see the whole file or none
    return !ec;
}

// Moves the modification time well past the previous one, so a watcher that
// compares times sees every rewrite.
void touchForward(const fs::path& file, int step)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += step;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

void sleepMs(long ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Engine {
    fs::path self;         // absolute path of this program
    fs::path folder;       // its folder (x64)
    fs::path scenarioDir;  // folder of the scenario file: relative paths start here
    bool debranded;        // program name starts with "pux_"
    Scenario scenario;

    fs::path relative(const std::string& value) const
    {
        fs::path p(value);
        return p.is_absolute() ? p : scenarioDir / p;
    }
    fs::path scenarioPath(const std::string& key) const
    {
        const std::string v = trim(get(scenario, key));
        return v.empty() ? fs::path() : relative(v);
    }
    bool has(const std::string& key) const { return scenario.count(key) != 0; }
    std::string prefix() const { return debranded ? "PUX" : "ZQPUX"; }
};

void record(const Engine& e, const std::vector<std::string>& args, const std::string& keyState,
            const std::string& mode, const std::string& textHex, const std::string& decodeState)
{
    const fs::path file = e.scenarioPath("record");
    if (file.empty())
        return;
    std::ofstream out(file, std::ios::app);
    out << "run\n";
    for (const std::string& a : args)
        out << "arg=" << a << "\n";
    std::error_code ec;
    out << "cwd=" << fs::current_path(ec).string() << "\n";
    for (char** env = environ; env && *env; ++env)
        out << "env=" << *env << "\n";
    out << "key=" << keyState << "\n";
    out << "mode=" << mode << "\n";
    // The text holds credentials: recorded as hex, never in the clear.
    out << "text_hex=" << textHex << "\n";
    out << "decode=" << decodeState << "\n";
    out << "end\n";
}

void writeCacheFiles(const Engine& e)
{
    std::error_code ec;
    fs::create_directories(e.folder / "db" / "cache", ec);
    for (const fs::path& p : {e.folder / "zqpuxdb.pdb-wal", e.folder / "zqpuxdb.pdb-shm",
                              e.folder / "db" / "cache" / "inventory.pdb-wal"})
        std::ofstream(p) << "cache\n";
}

void writeCombined(const Engine& e, const std::map<std::string, std::string>& keys)
{
    const fs::path tmpl = e.scenarioPath("combined");
    if (tmpl.empty())
        return;
    auto it = keys.find("REPORTDIR");
    if (it == keys.end() || it->second.empty())
        return;
    const long copies = getNumber(e.scenario, "combined_copies", 1);
    for (long i = 0; i < copies; ++i)
        copyTemplate(tmpl, fs::path(it->second) / (e.prefix() + "_Combined_Report_" + stamp() + ".xml"));
}

std::string xmlText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Writes text as the file, whole or not at all.
bool writeWhole(const fs::path& to, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    const fs::path tmp = to.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            return false;
    }
    fs::rename(tmp, to, ec);
    return !ec;
}

// One component of a scenario list: "FILE[:VERSION[:PREVIOUS]]".
struct ListedComponent {
    std::string file, version, previous;
};

std::vector<ListedComponent> componentList(const std::string& text)
{
    std::vector<ListedComponent> out;
    for (const std::string& item : splitList(text)) {
        std::vector<std::string> parts;
        std::stringstream ss(item);
        std::string part;
        while (std::getline(ss, part, ':'))
            parts.push_back(trim(part));
        ListedComponent c;
        c.file = parts.empty() ? item : parts[0];
        c.version = parts.size() > 1 && !parts[1].empty() ? parts[1] : "1.0.0";
        c.previous = parts.size() > 2 ? parts[2] : std::string();
        out.push_back(c);
    }
    return out;
}

// The engine's node code, node word and component word for each deploy
// result the program tells apart; empty when the result is not one of them.
struct InstallOutcome {
    int nodeCode;
    const char* nodeStatus;
    const char* componentWord;
    int componentResultCode;
};

bool installOutcome(long result, InstallOutcome& o)
{
    switch (result) {
    case 2: o = {0, "Success", "Success", 0}; return true;
    case 3: o = {1, "SuccessRebootRequired", "SuccessRebootRequired", 1}; return true;
    case 4: o = {3, "UptoDate", "UptoDate", 0}; return true;
    case 5: o = {255, "GeneralFailure", "Success", 0}; return true;
    case 7: o = {253, "FailedToRunComponent", "Success", 0}; return true;
    default: return false;
    }
}

// The install-details report of a deploy run with the scenario's result: the
// components of "install_components", those of "install_failed" failed (for
// results 5 and 7 without that key, every component failed).
std::string installDetailsReport(const Engine& e, const InstallOutcome& o, long result)
{
    const std::vector<ListedComponent> components = componentList(get(e.scenario, "install_components"));
    std::vector<std::string> failed;
    for (const ListedComponent& c : componentList(get(e.scenario, "install_failed")))
        failed.push_back(c.file);
    const bool allFail = (result == 5 || result == 7) && !e.has("install_failed");
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InstallDetails>\n"
      << "  <IsInstallerSuccess>" << (result == 5 || result == 7 ? "false" : "true") << "</IsInstallerSuccess>\n"
      << "  <HasOmittedComponents>false</HasOmittedComponents>\n"
      << "  <HasFailedDependencies>false</HasFailedDependencies>\n"
      << "  <DryRun>false</DryRun>\n"
      << "  <NodeReturnCode>" << o.nodeCode << "</NodeReturnCode>\n"
      << "  <NodeStatus>" << o.nodeStatus << "</NodeStatus>\n"
      << "  <ComponentCount>" << components.size() << "</ComponentCount>\n";
    if (!components.empty()) {
        x << "  <ComponentResults>\n";
        for (const ListedComponent& c : components) {
            bool fails = allFail;
            for (const std::string& f : failed)
                fails = fails || f == c.file;
            const std::string installed = fails ? c.previous : c.version;
            const std::string previous = result == 4 && !fails ? c.version : c.previous;
            x << "    <Component>\n"
              << "      <ComponentName>" << xmlText(c.file) << "</ComponentName>\n"
              << "      <ComponentDescription>" << xmlText(c.file) << "</ComponentDescription>\n"
              << "      <InstalledVersion>" << xmlText(installed) << "</InstalledVersion>\n"
              << "      <PreviousVersion>" << xmlText(previous) << "</PreviousVersion>\n"
              << "      <ResultCode>" << (fails ? 2 : o.componentResultCode) << "</ResultCode>\n"
              << "      <IsComponentSuccess>" << (fails ? "false" : "true") << "</IsComponentSuccess>\n"
              << "      <ComponentReturnCode>" << (fails ? "Failed" : o.componentWord) << "</ComponentReturnCode>\n"
              << "    </Component>\n";
        }
        x << "  </ComponentResults>\n";
    }
    x << "</InstallDetails>\n";
    return x.str();
}

// The deploy run's install-details report: made from "install_result", else
// copied from the "install_details" template. False for an unknown result.
bool writeInstallDetails(const Engine& e)
{
    const fs::path dir = e.scenarioPath("install_details_dir");
    const fs::path to = dir / (e.prefix() + "_InstallDetails.xml");
    if (e.has("install_result")) {
        const long result = getNumber(e.scenario, "install_result", -1);
        InstallOutcome o{};
        if (!installOutcome(result, o)) {
            std::fprintf(stderr, "fakepux: install_result %ld is not one of 2, 3, 4, 5, 7\n", result);
            return false;
        }
        if (!dir.empty())
            writeWhole(to, installDetailsReport(e, o, result));
        return true;
    }
    const fs::path tmpl = e.scenarioPath("install_details");
    if (!tmpl.empty() && !dir.empty())
        copyTemplate(tmpl, to);
    return true;
}

// The exit status of a run: "exit", else the engine code of "install_result"
// in a deploy run, else 0.
int exitStatus(const Engine& e, bool deploy)
{
    InstallOutcome o{};
    if (!e.has("exit") && deploy && installOutcome(getNumber(e.scenario, "install_result", -1), o))
        return o.nodeCode;
    return static_cast<int>(getNumber(e.scenario, "exit", 0)) & 0xff;
}

// The verify run's combined report from "verify_needs_install": the listed
// components still to install, or an empty needs_install when none is listed.
void writeVerifyReport(const Engine& e, const std::map<std::string, std::string>& keys)
{
    auto it = keys.find("REPORTDIR");
    if (it == keys.end() || it->second.empty())
        return;
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report>\n<updatetobeappliedreport>\n<system>\n"
      << "<has_failed_dependencies>false</has_failed_dependencies>\n"
      << "<has_omitted_components>false</has_omitted_components>\n<needs_install>";
    for (const ListedComponent& c : componentList(get(e.scenario, "verify_needs_install")))
        x << "\n<component><filename>" << xmlText(c.file) << "</filename><name>" << xmlText(c.file)
          << "</name><version>" << xmlText(c.version) << "</version></component>";
    x << "</needs_install>\n</system>\n</updatetobeappliedreport>\n</report>\n";
    writeWhole(fs::path(it->second) / (e.prefix() + "_Combined_Report_" + stamp() + ".xml"), x.str());
}

// A new execution-details report, rewritten with each step while the run goes on.
void writeExecutionDetails(const Engine& e)
{
    const fs::path dir = e.scenarioPath("execution_details_dir");
    const std::vector<std::string> steps = splitList(get(e.scenario, "execution_steps"));
    if (dir.empty() || steps.empty())
        return;
    const long pause = getNumber(e.scenario, "step_ms", 0);
    const fs::path file = dir / ("PUX_Execution_Details_" + stamp() + ".xml");
    int n = 0;
    for (const std::string& step : steps) {
        sleepMs(pause);
        copyTemplate(e.relative(step), file);
        touchForward(file, ++n);
    }
}

// Under the service's name, so a process listing shows a running engine. In a
// deploy run the service writes the install-details report as it ends, so a
// caller that waits for it finds the report only once it has gone.
pid_t startService(const Engine& e, long ms, bool deploy)
{
    const fs::path service = e.folder / (e.debranded ? "pux_service_x64" : "zqpux_service_x64");
    // The pipe closes on exec, so the pid goes out only once the process
    // carries the service's name (a listing before that shows this program).
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // Taken before the exec: no listing reader sees the service's name.
        listingturn::take(false, true);
        const std::string arg = std::to_string(ms);
        ::execl(service.c_str(), service.c_str(), "--hold", arg.c_str(), deploy ? "--install-details" : nullptr,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char byte;
    while (pid > 0 && ::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return pid;
}

void waitFor(pid_t child)
{
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

bool knownInstallResult(const Engine& e)
{
    InstallOutcome o{};
    if (!e.has("install_result") || installOutcome(getNumber(e.scenario, "install_result", -1), o))
        return true;
    std::fprintf(stderr, "fakepux: install_result %s is not one of 2, 3, 4, 5, 7\n",
                 trim(get(e.scenario, "install_result")).c_str());
    return false;
}

// Plays the deploy run of an engine whose caller was replaced meanwhile: no
// input is read, the service holds for run_ms and its pid goes to pidFile
// (whole, once started); the report follows as in a deploy run. Run it in the
// background: this process waits for the service, so the service's pid is
// gone as soon as it ends.
int backgroundDeploy(const Engine& e, const std::vector<std::string>& args, const fs::path& pidFile)
{
    record(e, args, "none", "Deploy", std::string(), "not read");
    if (!knownInstallResult(e))
        return 255;
    const long runMs = getNumber(e.scenario, "run_ms", 0);
    if (runMs <= 0) {
        std::fprintf(stderr, "fakepux: --background-deploy needs run_ms above 0\n");
        return 255;
    }
    const pid_t service = startService(e, runMs, true);
    if (service < 0 || !writeWhole(pidFile, std::to_string(service) + "\n")) {
        std::fprintf(stderr, "fakepux: cannot start the service or write %s\n", pidFile.c_str());
        if (service > 0)
            ::kill(service, SIGTERM);
        waitFor(service);
        return 255;
    }
    waitFor(service);
    return exitStatus(e, true);
}

int runEngine(Engine& e, const std::vector<std::string>& args)
{
    std::string inputPath;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-inputfileenc")
            inputPath = args[i + 1];
    const std::string keyLine = readKeyLine();
    std::string mode;
    const std::string base = fs::path(inputPath).filename().string();
    const std::string suffix = "inputfile.txt";
    if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
        mode = base.substr(0, base.size() - suffix.size());
        mode[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mode[0])));
    }
    std::string fileText, text, why = "ok";
    {
        std::ifstream in(inputPath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        fileText = ss.str();
    }
    const bool decoded = decodeInput(fileText, keyLine, text, why);
    record(e, args, keyLine.size() == 32 ? "line of 32" : "bad", mode, decoded ? toHex(text) : std::string(),
           decoded ? "ok" : why);
    if (!decoded) {
        std::fprintf(stderr, "fakepux: cannot read the input file: %s\n", why.c_str());
        return 254;
    }
    const std::string out = get(e.scenario, "stdout");
    const std::string err = get(e.scenario, "stderr");
    if (!out.empty())
        std::printf("%s\n", out.c_str());
    if (!err.empty())
        std::fprintf(stderr, "%s\n", err.c_str());
    std::fflush(nullptr);

    const bool deploy = mode == "Deploy";
    if (deploy && !knownInstallResult(e))
        return 255;
    const long runMs = getNumber(e.scenario, "run_ms", 0);
    const pid_t service = runMs > 0 ? startService(e, runMs, deploy) : -1;
    const auto keys = inputKeys(text);
    if (trim(get(e.scenario, "cache_files")) == "1")
        writeCacheFiles(e);
    writeExecutionDetails(e);
    if (deploy) {
        if (service <= 0)
            writeInstallDetails(e);
    } else if (mode == "Verify" && e.has("verify_needs_install")) {
        writeVerifyReport(e, keys);
    } else {
        writeCombined(e, keys);
    }
    waitFor(service);
    return exitStatus(e, deploy);
}

// The scenario: the file named by OXU_FAKEPUX_SCENARIO when set (a run of the
// program copies only the engine's own files into the staging folder), else
// fakepux.scenario beside the program. False when the named file is missing.
bool loadScenario(Engine& e)
{
    const char* named = std::getenv("OXU_FAKEPUX_SCENARIO");
    fs::path file = e.folder / "fakepux.scenario";
    if (named && *named) {
        std::error_code ec;
        file = fs::absolute(fs::path(named), ec);
        if (!fs::is_regular_file(file, ec)) {
            std::fprintf(stderr, "fakepux: OXU_FAKEPUX_SCENARIO names no file: %s\n", named);
            return false;
        }
    }
    e.scenarioDir = file.parent_path();
    e.scenario = readScenario(file);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Engine e;
    std::error_code ec;
    e.self = fs::absolute(fs::path(argv[0]), ec);
    e.folder = e.self.parent_path();
    e.debranded = e.self.filename().string().rfind("pux_", 0) == 0;
    const bool hold = (args.size() == 2 || args.size() == 3) && args[0] == "--hold";
    // Started under the service's name by others than startService as well.
    if (hold)
        listingturn::take(false, false);
    if (hold && args.size() == 2) {  // the service name's job
        sleepMs(std::strtol(args[1].c_str(), nullptr, 10));
        return 0;
    }
    if (!loadScenario(e))
        return 255;
    if (hold) {  // ... in a deploy run
        if (args[2] != "--install-details")
            return 2;
        sleepMs(std::strtol(args[1].c_str(), nullptr, 10));
        return writeInstallDetails(e) ? 0 : 255;
    }
    if (args.size() == 2 && args[0] == "--background-deploy")
        return backgroundDeploy(e, args, fs::absolute(fs::path(args[1]), ec));

    if (args.size() == 1 && args[0] == "-v") {
        const auto it = e.scenario.find("version");
        if (it != e.scenario.end() && !trim(it->second).empty())
            std::printf("%s\n", it->second.c_str());
        return 0;
    }
    return runEngine(e, args);
}
