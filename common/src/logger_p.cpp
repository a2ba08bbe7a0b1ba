/*
 * Formats log entries, writes them to registered files and copies those with a category into the
 * health-log buffers. slot_logMessage() chooses one of three layouts by the format fixed at
 * construction; each layout splits the message with columnize(), writes through writeEntry() and
 * gives the same text to writetoBuffer(). Only then is the buffer checked for sending. The file
 * map owns its QFile objects and deletes them on removal or close. Nothing here takes a lock;
 * CLogger holds its own around these calls.
 */
#include "common/src/logger_p.h"

#include <QFile>
#include <QLocale>

namespace {

const QString kTimeFormat = QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap");

// Entries start with their level word ("[INFO]"...) and banners with '*': a
// message line that starts so is moved one blank in, so a line feed in outside
// text can never make a line that reads as an entry or a banner of its own.
QString unlikeAnEntry(const QString& piece)
{
    return piece.startsWith(QLatin1Char('[')) || piece.startsWith(QLatin1Char('*')) ? QLatin1Char(' ') + piece
                                                                                      : piece;
}

}  // namespace

CLoggerPrivate::CLoggerPrivate(int width0, int width1, int format)
    : m_columnWidth{width0, width1}, m_format(format)
{
}

CLoggerPrivate::~CLoggerPrivate()
{
    slot_close();
}

const QString& CLoggerPrivate::buildText()
{
    static const QString text = QStringLiteral("2.5.0.0.\"83\".exported.x64");
    return text;
}

QString CLoggerPrivate::formatTime(const QDateTime& time)
{
    // The C locale keeps month names the same on every host. With "ap" in the format, the hours
    // run on a 12-hour clock.
    return QLocale::c().toString(time, kTimeFormat);
}

void CLoggerPrivate::slot_addFile(const QString& path, const QString& title, QFile* file)
{
    if (!file)
        return;
    // Ownership passes even when the file is refused, so it is deleted here rather than left to
    // the caller.
    if (path.isEmpty() || m_files.contains(path)) {
        delete file;
        return;
    }
    // The banner is as wide as a table row: widths 33 and 90 give 123 characters.
    const int w = m_columnWidth[0] + m_columnWidth[1];
    const QString stars(w, QLatin1Char('*'));
    auto boxed = [w](const QString& text) {
        // Padding to w - 1 leaves the last column for the closing star. Longer text is not cut and
        // pushes the star outwards.
        return QStringLiteral("*          %1").arg(text).leftJustified(w - 1, QLatin1Char(' ')) + QLatin1Char('*');
    };
    QString banner;
    banner += stars + QLatin1Char('\n');
    banner += boxed(title) + QLatin1Char('\n');
    banner += boxed(formatTime(QDateTime::currentDateTime())) + QLatin1Char('\n');
    banner += boxed(QStringLiteral("OXU Version: %1").arg(buildText())) + QLatin1Char('\n');
    banner += stars + QLatin1Char('\n');
    writeEntry(file, banner);
    m_files.insert(path, file);
}

void CLoggerPrivate::slot_removeFile(const QString& path)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        return;
    QFile* file = it.value();
    // The pointer is read before this because erase() invalidates the iterator; erasing before the
    // delete keeps a dead pointer out of the map.
    m_files.erase(it);
    if (file) {
        file->close();
        delete file;
    }
}

void CLoggerPrivate::slot_logMessage(const QString& logFile, const QString& levelWord, const QDateTime& time,
                                     const QString& location, const QString& context, const QString& message,
                                     int category)
{
    // An entry for an unregistered path is dropped whole: the health-log buffers get no copy
    // either.
    QFile* file = m_files.value(logFile, nullptr);
    if (!file)
        return;
    switch (m_format) {
    case 1:
        writeLogType1(file, levelWord, time, location, context, message, category);
        break;
    case 2:
        writeLogType2(file, levelWord, time, location, context, message, category);
        break;
    // Takes the line format, 3, and any value that is not 1 or 2.
    default:
        writeLogType3(file, levelWord, time, location, context, message, category);
        break;
    }
    // Comes after the layout function has buffered the entry, so the size test counts it.
    if (category > 0)
        checkWriteToBlackbox(category);
}

void CLoggerPrivate::slot_close()
{
    for (QFile* file : qAsConst(m_files)) {
        if (file) {
            file->close();
            delete file;
        }
    }
    // Emptied so that a second call finds nothing to delete: CLogger calls slot_close() and the
    // destructor then calls it again.
    m_files.clear();
}

void CLoggerPrivate::writeEntry(QFile* file, const QString& entry)
{
    // A failed write or flush of a log file is not reported anywhere.
    file->write(entry.toUtf8());
    file->flush();
}

void CLoggerPrivate::writeLogType1(QFile* file, const QString& levelWord, const QDateTime& time,
                                   const QString& location, const QString& context, const QString& message,
                                   int category)
{
    const int w0 = m_columnWidth[0];
    const int w1 = m_columnWidth[1];
    // Level, time, location and context are stacked in the first column. An empty one still takes
    // a row, since columnize() returns one piece for empty text.
    QStringList column0 = columnize(levelWord, w0, true);
    column0 += columnize(formatTime(time), w0, true);
    column0 += columnize(location, w0, true);
    column0 += columnize(context, w0, true);
    const QStringList column1 = columnize(message, w1, true);
    // The borders take four characters, so width 33 leaves 29 blanks; qMax() keeps a tiny width
    // from giving a negative count.
    const QString empty0 = QStringLiteral("| ") + QString(qMax(0, w0 - 4), QLatin1Char(' ')) + QStringLiteral(" |");
    const QString empty1 = QStringLiteral("| ") + QString(qMax(0, w1 - 4), QLatin1Char(' ')) + QStringLiteral(" |");
    QString table;
    const int rows = qMax(column0.size(), column1.size());
    for (int i = 0; i < rows; ++i) {
        // The shorter column is filled with empty cells, so the borders stay aligned down to the
        // last row.
        table += i < column0.size() ? column0.at(i) : empty0;
        table += i < column1.size() ? column1.at(i) : empty1;
        table += QLatin1Char('\n');
    }
    table += QString(qMax(0, w0 + w1), QLatin1Char('=')) + QLatin1Char('\n');
    writeEntry(file, table);
    if (category >= 1)
        writetoBuffer(table, category);
}

void CLoggerPrivate::writeLogType2(QFile* file, const QString& levelWord, const QDateTime& time,
                                   const QString& location, const QString& context, const QString& message,
                                   int category)
{
    QString block = levelWord + QLatin1Char(' ') + formatTime(time) + QLatin1Char(' ') + location
        + QStringLiteral("  ") + context + QLatin1Char('\n');
    block += QStringLiteral("-- Message --\n");
    // Table rows start with a border, but here message text starts the line, so every piece goes
    // through unlikeAnEntry().
    for (const QString& piece : columnize(message, 100, false))
        block += unlikeAnEntry(piece) + QLatin1Char('\n');
    block += QLatin1Char('\n');
    writeEntry(file, block);
    if (category >= 1)
        writetoBuffer(block, category);
}

void CLoggerPrivate::writeLogType3(QFile* file, const QString& levelWord, const QDateTime& time,
                                   const QString& location, const QString& context, const QString& message,
                                   int category)
{
    QString entry = levelWord + QStringLiteral(" :: ") + formatTime(time);
    if (!location.isEmpty())
        entry += QStringLiteral(" :: [") + location + QLatin1Char(']');
    if (!context.isEmpty())
        entry += QStringLiteral(" :: ") + context;
    entry += QStringLiteral(" :: ");
    const QStringList pieces = columnize(message, 100, false);
    // The first piece follows the entry's own header on the same line and needs no shift. A later
    // piece "[ERROR] x" is written as " [ERROR] x".
    for (int i = 0; i < pieces.size(); ++i)
        entry += (i == 0 ? pieces.at(i) : unlikeAnEntry(pieces.at(i))) + QLatin1Char('\n');
    // The empty line ends the entry; writetoBuffer() looks for it when it drops the oldest entries
    // from an overfull buffer.
    entry += QLatin1Char('\n');
    writeEntry(file, entry);
    if (category >= 1)
        writetoBuffer(entry, category);
}

QStringList CLoggerPrivate::columnize(const QString& text, int width, bool bordered)
{
    // At least one character per piece, so a tiny width cannot loop for ever.
    const int take = qMax(1, bordered ? width - 4 : width);
    QStringList pieces;
    // Empty parts are kept so that blank lines in a message survive as pieces of their own.
    const QStringList parts = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (QString part : parts) {
        // The body runs at least once, so an empty part still yields a piece. At width 100 without
        // borders, 250 characters give pieces of 100, 100 and 50.
        do {
            // Trimming also removes a line's indentation and any blanks at the cut.
            QString piece = part.left(take).trimmed();
            part.remove(0, take);
            if (bordered)
                piece = QStringLiteral("| ") + piece.leftJustified(take, QLatin1Char(' ')) + QStringLiteral(" |");
            pieces.append(piece);
        } while (!part.isEmpty());
    }
    return pieces;
}
