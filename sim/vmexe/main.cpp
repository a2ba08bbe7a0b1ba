// fakevmexe: the self-extracting component installer of the test fixtures.
//
// It records each run (its name, working folder and arguments) in
// <sandbox>/hosttools/vmexe.log, appends a few lines of its own to the shared
// component log named by the sandbox's host.ini, and exits with the next code
// of <sandbox>/hosttools/vmexe.codes (one a line, consumed while more follow;
// 0 when there is none; "hang" sleeps a minute after recording the run, for
// time-limit tests). The sandbox is $OXU_SIM_ROOT, else the folder of
// $OXU_HOST_SETTINGS, as for the host-tool stand-ins.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string sandboxRoot()
{
    if (const char* root = std::getenv("OXU_SIM_ROOT"); root && *root)
        return root;
    if (const char* ini = std::getenv("OXU_HOST_SETTINGS"); ini && *ini) {
        const std::string path(ini);
        const std::string::size_type slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }
    return std::string();
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The next exit code; the first line goes while others follow it.
int nextCode(const std::string& path, bool& hang)
{
    std::vector<std::string> lines = readLines(path);
    if (lines.empty())
        return 0;
    hang = lines.front() == "hang";
    const int code = hang ? 0 : std::atoi(lines.front().c_str());
    if (lines.size() > 1) {
        std::ofstream out(path, std::ios::trunc);
        for (std::size_t i = 1; i < lines.size(); ++i)
            out << lines[i] << '\n';
    }
    return code;
}

std::string componentLog(const std::string& root)
{
    const std::string key = "componentLog=";
    for (const std::string& line : readLines(root + "/host.ini"))
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    return std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string root = sandboxRoot();
    if (root.empty()) {
        std::fprintf(stderr, "fakevmexe: neither OXU_SIM_ROOT nor OXU_HOST_SETTINGS names a sandbox\n");
        return 2;
    }
    const std::string sim = root + "/hosttools";
    mkdir(sim.c_str(), 0755);

    std::string name = argv[0];
    if (const std::string::size_type slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';

    bool hang = false;
    const int code = nextCode(sim + "/vmexe.codes", hang);
    {
        std::ofstream log(sim + "/vmexe.log", std::ios::app);
        log << "run\nname=" << name << "\ncwd=" << cwd << '\n';
        for (int i = 1; i < argc; ++i)
            log << "arg=" << argv[i] << '\n';
        log << "code=" << code << "\nend\n";
    }
    if (const std::string path = componentLog(root); !path.empty()) {
        std::ofstream log(path, std::ios::app);
        // A control character, as real installers leave now and then.
        log << name << ": installing\x01 the component\n" << name << ": exit code " << code << '\n';
    }
    if (hang)
        sleep(60);
    // Something on both streams, which the install discards.
    std::printf("%s: done\n", name.c_str());
    std::fprintf(stderr, "%s: diagnostics\n", name.c_str());
    return code;
}
