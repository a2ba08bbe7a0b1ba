// CEsxcliOutputParser: turns the console output of the VMware ESXi component
// installer into a result code and a bare message id, and maps a component's
// exit code to a message id. One parser serves the queued-update installer
// (CInstall) for all its components.
#pragma once

#include <QHash>
#include <QString>

class CEsxcliOutputParser {
public:
    enum componentType : int { COMPONENT_INSTALL_OUTPUT = 0, EXIT_STATUS_OUTPUT = 1 };

    CEsxcliOutputParser();
    ~CEsxcliOutputParser() = default;

    // 0 when the output was understood, 1 for an unknown header or type.
    int process(QString output, componentType type);
    // 1 (arguments untouched) until process ran after the last clearResults.
    int getDeployResults(int& code, QString& messageId) const;
    void calculateMessageId(int code, QString& messageId);
    void calculateMessageId();
    void clearResults();

    // The steps of process.
    bool extractHeaderString();
    int extractAttributes();
    void calculateDeployResults();
    void extractExitStatusAndCalculateMessageId();

private:
    void logOutput();
    bool isSuccessHeader() const;

    QString m_consoleOutput;
    QString m_headerString;
    QHash<QString, int> m_headers;
    QHash<QString, QString> m_attributes;
    QString m_errorText;
    int m_resultCode = 100;
    QString m_messageId;
    bool m_resultsValid = false;
};
