// CKestrelStatusCommandExecutor: the STATUS command in the queued-update
// (managed) mode. After the status fields it prints what the processor's
// update task queue holds for this server: counts of the update items, who
// may apply them, whether a reboot follows, and one block per queued
// component. The queue and the component repository are each read once in
// their expanded form. Built by the executor factory when the update mode is
// a queued one; run once by the on-demand flow.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;
class CRISAdapter;

class CKestrelStatusCommandExecutor : public CCommandExecutor {
public:
    CKestrelStatusCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, bool offlineEnvironment,
                                  bool serverSettings, CRISAdapter& risAdapter);
    ~CKestrelStatusCommandExecutor() override = default;

    // Always 0: an unreadable queue or repository prints empty values.
    int execute() override;
    bool isCommandAllowed() override { return true; }

    // The three steps of execute() after the status fields.
    void getExpandedUpdateTask();
    void getExpandedComponentInfo();
    void printResultOnConsole();

private:
    CRISInterface& m_risInterface;
    bool m_offlineEnvironment;
    [[maybe_unused]] bool m_serverSettings;  // every status executor gets it; not read here
    CRISAdapter& m_risAdapter;
    int m_componentCount = 0;
    int m_oxuUpdateableCount = 0;
    int m_kelUpdateableCount = 0;
    int m_uefiUpdateableCount = 0;
    int m_rebootRequired = 0;
    // One summary record per queued file name; the later item wins.
    QMap<QString, QSharedPointer<CHIntent> > m_componentMap;
    // The update items' file names in queue order, duplicates kept.
    QStringList m_componentFileNames;
};
