// Typed records of the data namespaces read or written whole. Their members are
// the namespace's own; the classes add their identity, clone and instance, and
// for four of them the checks run after reading and before writing.
#pragma once

#include "intent/hintent.h"

// "ZQOXU", the program's root namespace.
class CZQToolsNS : public CHIntentInheritor {
public:
    CZQToolsNS();
    CZQToolsNS(const CZQToolsNS& other) = default;
    explicit CZQToolsNS(const CHIntentInheritor& other);
    ~CZQToolsNS() override = default;
    CZQToolsNS* clone() const override { return new CZQToolsNS(*this); }
    CZQToolsNS* instance() const override { return new CZQToolsNS(); }
    bool isValid() const;
    // The members that fail their check, in the order of the checks (each
    // failure logged): empty exactly when isValid is true.
    QStringList refusedMembers() const;
};

// "Settings", the program's request and reboot settings.
class CZQToolsSettingsNS : public CHIntentInheritor {
public:
    CZQToolsSettingsNS();
    CZQToolsSettingsNS(const CZQToolsSettingsNS& other) = default;
    explicit CZQToolsSettingsNS(const CHIntentInheritor& other);
    ~CZQToolsSettingsNS() override = default;
    CZQToolsSettingsNS* clone() const override { return new CZQToolsSettingsNS(*this); }
    CZQToolsSettingsNS* instance() const override { return new CZQToolsSettingsNS(); }
    bool isValid() const;
    // The members that fail the value checks of isValid or hold another kind
    // than the program reads and writes there (each failure logged).
    QStringList refusedMembers() const;
    // The members of the child record `child` ("InstallationOptions",
    // "OptionalComponents" or "RebootOptions", given as `record`) that are
    // missing or fail their kind or value check: what a mend replaces.
    static QStringList refusedChildMembers(const QString& child, const CHIntent& record);
};

// "SystemInventory"; on Mk10 and later it starts with its resource links.
class CZQToolsSystemInventoryNS : public CHIntentInheritor {
public:
    CZQToolsSystemInventoryNS();
    CZQToolsSystemInventoryNS(const CZQToolsSystemInventoryNS& other) = default;
    ~CZQToolsSystemInventoryNS() override = default;
    CZQToolsSystemInventoryNS* clone() const override { return new CZQToolsSystemInventoryNS(*this); }
    CZQToolsSystemInventoryNS* instance() const override { return new CZQToolsSystemInventoryNS(); }
};

// "DeployResults": defined, not read or written by the program.
class CZQToolsDeployResultNS : public CHIntentInheritor {
public:
    CZQToolsDeployResultNS();
    CZQToolsDeployResultNS(const CZQToolsDeployResultNS& other) = default;
    ~CZQToolsDeployResultNS() override = default;
    CZQToolsDeployResultNS* clone() const override { return new CZQToolsDeployResultNS(*this); }
    CZQToolsDeployResultNS* instance() const override { return new CZQToolsDeployResultNS(); }
    void convertToRISFormat() {}
};

// "ZqServerSettings", the console's settings.
class COperatingSystemSettingsNS : public CHIntentInheritor {
public:
    COperatingSystemSettingsNS();
    COperatingSystemSettingsNS(const COperatingSystemSettingsNS& other) = default;
    ~COperatingSystemSettingsNS() override = default;
    COperatingSystemSettingsNS* clone() const override { return new COperatingSystemSettingsNS(*this); }
    COperatingSystemSettingsNS* instance() const override { return new COperatingSystemSettingsNS(); }
};

// "tasksettings", the program's task settings.
class CTaskSettingsNS : public CHIntentInheritor {
public:
    CTaskSettingsNS();
    CTaskSettingsNS(const CTaskSettingsNS& other) = default;
    explicit CTaskSettingsNS(const CHIntentInheritor& other);
    ~CTaskSettingsNS() override = default;
    CTaskSettingsNS* clone() const override { return new CTaskSettingsNS(*this); }
    CTaskSettingsNS* instance() const override { return new CTaskSettingsNS(); }
    bool isValid() const { return true; }
};

// "yktasksettings", the console's task settings.
class CYKTaskSettingsNS : public CHIntentInheritor {
public:
    CYKTaskSettingsNS();
    CYKTaskSettingsNS(const CYKTaskSettingsNS& other) = default;
    explicit CYKTaskSettingsNS(const CHIntentInheritor& other);
    ~CYKTaskSettingsNS() override = default;
    CYKTaskSettingsNS* clone() const override { return new CYKTaskSettingsNS(*this); }
    CYKTaskSettingsNS* instance() const override { return new CYKTaskSettingsNS(); }
    bool isValid() const;
};
