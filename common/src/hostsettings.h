// Host settings: every host-specific path, command, device and fixed wait the
// program uses is a key here, read from an INI file so that a host (or a test
// sandbox) can move it without a rebuild.
//
// The file is named by the environment variable OXU_HOST_SETTINGS, else
// "/etc/config/oxu/host.ini"; a missing file or a missing key means the default.
// Keys are declared once, in the hostkeys/*.def files included below.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

enum class HostKey : int {
#define OXU_HOST_KEY(id, group, key, def, kind, meaning) id,
#include "common/src/hostkeys/all.def"
#undef OXU_HOST_KEY
    Count
};

// How a value is read. Lists are comma separated in the file.
enum class HostValueKind { Text, Number, List };

struct HostSettingInfo {
    HostKey id;
    const char* group;   // "paths", "commands", "devices" or "timing"
    const char* key;
    QVariant defaultValue;  // QString, qint64 or QStringList
    HostValueKind kind;
    bool hostOnly;  // a real host file the program only reads (library folders): a test sandbox keeps it
    const char* meaning;
};

class CHostSettings {
public:
    static constexpr const char* kEnvironmentVariable = "OXU_HOST_SETTINGS";
    static constexpr const char* kDefaultFile = "/etc/config/oxu/host.ini";

    static QString text(HostKey key);
    static qint64 number(HostKey key);
    static QStringList list(HostKey key);
    static QVariant value(HostKey key);

    static const HostSettingInfo& info(HostKey key);
    static const std::vector<HostSettingInfo>& all();
    // "group/key" as written in the INI file.
    static QString qualifiedName(HostKey key);

    // The file in force: the environment variable, else the default path.
    static QString settingsFile();
    // Forget cached values; the next read loads the file again.
    static void reload();
};
