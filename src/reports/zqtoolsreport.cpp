// CZQToolsReport: construction, the report file and the line writer. Every
// line of the report goes either to the console or to the report file, never
// to both.
#include "src/reports/zqtoolsreport.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/inerttext.h"
#include "common/src/logger.h"
#include "src/reports/zqtoolsreport_p.h"

namespace {

constexpr int kColumnWidth = 40;
const QString kSeparator = QStringLiteral("--------------------");

}  // namespace

CZQToolsReport::CZQToolsReport(CRISInterface& risInterface, CRISAdapter& risAdapter, QString fileName, bool toFile)
    : m_risInterface(risInterface), m_risAdapter(risAdapter), m_fileName(fileName), m_toFile(toFile)
{
    initializeReportContent();
}

CZQToolsReport::~CZQToolsReport()
{
    // Made new beside the file and renamed into place when the report is
    // done: never written through a link or into a file someone else put
    // there. A report that cannot be written has still run.
    if (m_toFile && !replacePlainFile(QFile::encodeName(m_fileName), m_reportText, 0644))
        REPORTLOG(LOG_ERROR, QStringLiteral("Failed to open %1 for writing").arg(m_fileName));
}

QString CZQToolsReport::formatOneLine(const QString& label, const QString& value)
{
    // Label first, value second: a "%" in the value is never a placeholder.
    // A value is one line: a line feed from outside cannot add a line of its own.
    return label.leftJustified(kColumnWidth, QLatin1Char('.')) + QStringLiteral(": ")
           + CInertText::escaped(value, false).leftJustified(kColumnWidth, QLatin1Char(' '));
}

void CZQToolsReport::printReportMessage(QString text)
{
    if (!m_toFile) {
        CGlobal::printOnConsole(text, true);
        return;
    }
    m_reportText += text.toUtf8();
    m_reportText += '\n';
}

void CZQToolsReport::displayOneLine(QString label, QString value, bool separatorBefore)
{
    if (separatorBefore)
        printReportMessage(kSeparator);
    printReportMessage(formatOneLine(label, value));
}

void CZQToolsReport::displayOneLineComponentReport(QString label)
{
    displayOneLine(label, statusField(label), false);
}

void CZQToolsReport::initializeReportContent()
{
    m_statusRecord = QSharedPointer<CHIntent>::create();
    for (const char* label : {"System Update Manager", "Update Manager URL", "Task Status", "Baseline URI",
                              "Baseline Version", "Mode of Operation"})
        m_statusRecord->addModifyMember(QString::fromLatin1(label), QString());
    m_statusRecord->addModifyMember(QStringLiteral("Force Deploy"), QStringLiteral("No"));
    for (const char* label : {"Optional Components", "Scheduled Status", "Current Kel Time in UTC"})
        m_statusRecord->addModifyMember(QString::fromLatin1(label), QString());
}

QString CZQToolsReport::statusField(const QString& label) const
{
    bool ok = false;
    const QString value = m_statusRecord->gs(label, ok);
    return ok ? value : QString();
}

void CZQToolsReport::setStatusField(const QString& label, const QString& value)
{
    m_statusRecord->addModifyMember(label, value);
}
