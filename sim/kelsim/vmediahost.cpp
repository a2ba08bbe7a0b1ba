/*
 * Plays the host's side of virtual media with ordinary files. When the inserted image changes, the
 * old drive of that kind is taken away and, if the URL leads to a readable local image, a new one
 * appears as vendor and model files, a device link and, for a DVD, an entry in the CD-ROM drive
 * list. Auto-mounting copies the image's contents into a folder and adds a line to a mount table.
 * The drive records, at most one per kind, remember what was made so that ejecting can undo it.
 * Nothing happens until configure() has accepted its settings.
 */
#include "sim/kelsim/vmediahost.h"

#include "sim/kelsim/kelsim_choices.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QUrl>
#include <cstdio>

namespace kelsim {

namespace {

// These serve as keys of the drive and mount-folder maps, and state() reports them as "kind".
const char kDvd[] = "dvd";
const char kFloppy[] = "floppy";
const char kCdromHeader[] = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17";
const char kDriveNameTag[] = "drive name:";

// A file that cannot be opened or is too short yields fewer bytes than asked for, so the signature
// checks below simply do not match.
QByteArray bytesAt(const QString& path, qint64 offset, int length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return QByteArray();
    return f.read(length);
}

// An ISO 9660 volume descriptor starts at byte 32769 with "CD001".
bool isIsoImage(const QString& path)
{
    // Descriptors begin at sector 16 of 2048 bytes, which is byte 32768. The first byte there is
    // the descriptor's type, and the identifier follows it.
    return bytesAt(path, 32769, 5) == "CD001";
}

// A FAT boot sector: the 0x55AA signature and the file-system name of FAT12/16 or FAT32.
bool isFatImage(const QString& path)
{
    // The signature fills the last two bytes of a 512-byte sector. The name is at byte 54 on
    // FAT12/16 and at byte 82 on FAT32, so either place will do.
    return bytesAt(path, 510, 2) == QByteArray("\x55\xaa", 2) &&
           (bytesAt(path, 54, 3) == "FAT" || bytesAt(path, 82, 3) == "FAT");
}

bool writeText(const QString& path, const QByteArray& text)
{
    // QSaveFile does not create folders, so the parent is made first. It writes to a temporary
    // file and renames it on commit, so a reader sees the old text or the new, not half of it.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    return f.commit();
}

// A missing file reads as empty text, which lets callers treat a table or list that does not exist
// yet as one without entries.
QByteArray readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Extracted images keep their read-only modes: folders are opened up first.
// Links are removed, never followed.
void removeTree(const QString& folder)
{
    const QFileInfo top(folder);
    if (top.isSymLink() || !top.isDir())
        return;
    // The iterator below does not return the top folder, so it is opened up separately. Deleting
    // an entry needs write and search permission on the folder that holds it.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOwner);
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString d = it.next();
        if (!QFileInfo(d).isSymLink())
            QFile::setPermissions(d, QFile::permissions(d) | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOwner);
    }
    QDir(folder).removeRecursively();
}

// Runs an extraction tool; false when it does not start, fails or runs too long.
bool runTool(const QString& program, const QStringList& args,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Both output streams are merged, so the failure message below includes whatever the tool
    // wrote, on either one.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(kVMediaToolLimitMs)) {
        std::fprintf(stderr, "kelsim: virtual media host: %s did not start\n", qPrintable(program));
        return false;
    }
    if (!p.waitForFinished(kVMediaToolLimitMs)) {
        // The short wait lets the killed process end before p is destroyed.
        p.kill();
        p.waitForFinished(1000);
        std::fprintf(stderr, "kelsim: virtual media host: %s ran too long\n", qPrintable(program));
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "kelsim: virtual media host: %s failed: %s\n", qPrintable(program),
                     p.readAll().constData());
        return false;
    }
    if (output)
        *output = p.readAll();
    return true;
}

}  // namespace

void VMediaHost::configure(const QJsonObject& s)
{
    // An empty settings object switches the whole host off, and imageChanged() then ignores media
    // changes.
    m_enabled = !s.isEmpty();
    m_cdromInfo = s.value(QLatin1String("cdromInfo")).toString();
    m_vendorFile = s.value(QLatin1String("blockVendor")).toString();
    m_modelFile = s.value(QLatin1String("blockModel")).toString();
    m_deviceFolder = s.value(QLatin1String("deviceFolder")).toString();
    m_mountTable = s.value(QLatin1String("mountTable")).toString();
    m_autoMountFolder.insert(QLatin1String(kDvd), s.value(QLatin1String("dvdAutoMount")).toString());
    m_autoMountFolder.insert(QLatin1String(kFloppy), s.value(QLatin1String("floppyAutoMount")).toString());
    m_imageRoot = s.value(QLatin1String("imageRoot")).toString();
    m_autoMount = s.value(QLatin1String("autoMount")).toBool(false);
    m_vendor = s.value(QLatin1String("vendor")).toString(QLatin1String(kVMediaVendor));
    m_model = s.value(QLatin1String("model")).toString(QLatin1String(kVMediaDvdModel));
    m_floppyModel = s.value(QLatin1String("floppyModel")).toString(QLatin1String(kVMediaFloppyModel));
    // "%1" stands for the drive name in both templates. Without it every drive would share one
    // vendor or model file. The mount table, mount folders and image root may stay empty: drives
    // then still appear, but without a table and a folder they are not mounted.
    if (m_enabled && (m_cdromInfo.isEmpty() || !m_vendorFile.contains(QLatin1String("%1")) ||
                      !m_modelFile.contains(QLatin1String("%1")) || m_deviceFolder.isEmpty())) {
        std::fprintf(stderr, "kelsim: virtualMediaHost needs cdromInfo, blockVendor, blockModel and deviceFolder\n");
        m_enabled = false;
    }
}

// CD or DVD wins over floppy wherever it stands in the list: ["Floppy", "CD"] gives a DVD drive,
// because only the floppy branch asks whether a kind is already chosen. Media with none of these
// types are ignored.
void VMediaHost::imageChanged(const QJsonObject& media, const QJsonValue& image)
{
    if (!m_enabled)
        return;
    QString kind;
    for (const QJsonValue& t : media.value(QLatin1String("MediaTypes")).toArray()) {
        const QString type = t.toString();
        if (type.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0 ||
            type.compare(QLatin1String("CD"), Qt::CaseInsensitive) == 0)
            kind = QLatin1String(kDvd);
        else if (kind.isEmpty() && type.compare(QLatin1String("Floppy"), Qt::CaseInsensitive) == 0)
            kind = QLatin1String(kFloppy);
    }
    if (kind.isEmpty())
        return;
    // Ejecting comes first, so a null or empty image is a plain removal, and a replacement finds
    // the old drive's name and mount folder released.
    eject(kind);
    if (image.isString() && !image.toString().isEmpty())
        insert(kind, image.toString());
}

// Changes only the settings named in the request. They take effect at the next insertion; a drive
// already attached keeps its files and its mount.
QJsonObject VMediaHost::control(const QJsonObject& request)
{
    if (request.contains(QLatin1String("autoMount")))
        m_autoMount = request.value(QLatin1String("autoMount")).toBool();
    if (request.contains(QLatin1String("vendor")))
        m_vendor = request.value(QLatin1String("vendor")).toString();
    if (request.contains(QLatin1String("model")))
        m_model = request.value(QLatin1String("model")).toString();
    if (request.contains(QLatin1String("floppyModel")))
        m_floppyModel = request.value(QLatin1String("floppyModel")).toString();
    return state();
}

// An empty "mountedAt" means the drive is attached but not mounted.
QJsonObject VMediaHost::state() const
{
    QJsonArray drives;
    for (auto it = m_drives.begin(); it != m_drives.end(); ++it)
        drives.append(QJsonObject{{QStringLiteral("kind"), it.key()},
                                  {QStringLiteral("name"), it->name},
                                  {QStringLiteral("device"), m_deviceFolder + QLatin1Char('/') + it->name},
                                  {QStringLiteral("image"), it->image},
                                  {QStringLiteral("mountedAt"), it->mountedAt}});
    return QJsonObject{{QStringLiteral("enabled"), m_enabled},   {QStringLiteral("autoMount"), m_autoMount},
                       {QStringLiteral("vendor"), m_vendor},     {QStringLiteral("model"), m_model},
                       {QStringLiteral("floppyModel"), m_floppyModel}, {QStringLiteral("drives"), drives}};
}

// The image a URL names on this machine: its path (under imageRoot when one
// is set); empty when that is no image of the kind.
QString VMediaHost::imageFile(const QString& url) const
{
    const QUrl u(url);
    // For a URL that is not a file URL only the path counts, and nothing is downloaded. With an
    // image root of "/images", a URL path of "/iso/a.iso" leads to "/images/iso/a.iso".
    QString path = u.isLocalFile() ? u.toLocalFile() : u.path();
    if (path.isEmpty())
        return QString();
    if (!m_imageRoot.isEmpty())
        path = m_imageRoot + path;
    const QFileInfo info(path);
    return info.isFile() ? info.absoluteFilePath() : QString();
}

// A name is taken if it appears in the CD-ROM list, the device folder or either template's
// location, so a new drive does not reuse files that are already there.
QString VMediaHost::freeName(const QString& kind) const
{
    const QStringList listed = cdromDrives();
    auto taken = [&](const QString& name) {
        return listed.contains(name) || QFileInfo(m_deviceFolder + QLatin1Char('/') + name).exists() ||
               QFileInfo::exists(m_vendorFile.arg(name)) || QFileInfo::exists(m_modelFile.arg(name));
    };
    if (kind == QLatin1String(kDvd)) {
        for (int n = 0;; ++n)
            if (!taken(QStringLiteral("sr%1").arg(n)))
                return QStringLiteral("sr%1").arg(n);
    }
    // Floppies get sda to sdz. With all 26 taken the result is empty, and insert() then attaches
    // nothing.
    for (char c = 'a'; c <= 'z'; ++c)
        if (!taken(QStringLiteral("sd") + QLatin1Char(c)))
            return QStringLiteral("sd") + QLatin1Char(c);
    return QString();
}

void VMediaHost::insert(const QString& kind, const QString& url)
{
    const QString image = imageFile(url);
    const bool fits = !image.isEmpty() && (kind == QLatin1String(kDvd) ? isIsoImage(image) : isFatImage(image));
    if (!fits) {
        // Nothing the host could read: no drive shows up.
        std::fprintf(stderr, "kelsim: virtual media host: no %s image behind the inserted URL\n", qPrintable(kind));
        return;
    }
    Drive drive;
    drive.name = freeName(kind);
    drive.image = image;
    if (drive.name.isEmpty())
        return;
    const QString model = kind == QLatin1String(kDvd) ? m_model : m_floppyModel;
    // These files and the device link are made before the name goes into the CD-ROM list, so a
    // program that starts from that list can look them up at once.
    writeText(m_vendorFile.arg(drive.name), m_vendor.toUtf8() + '\n');
    writeText(m_modelFile.arg(drive.name), model.toUtf8() + '\n');
    QDir().mkpath(m_deviceFolder);
    QFile::link(image, m_deviceFolder + QLatin1Char('/') + drive.name);
    if (kind == QLatin1String(kDvd))
        writeCdromDrives(cdromDrives() << drive.name);
    // Has to run before the drive is stored: it fills in mountedAt, which eject() needs to find
    // the folder again. When mounting fails the drive is still kept as attached.
    if (m_autoMount)
        autoMount(kind, drive);
    m_drives.insert(kind, drive);
}

// Imitates a mount by copying the image's files into the folder, so no privileges or kernel mounts
// are involved. Returns false, with mountedAt left empty, when a setting is missing or a step
// fails.
bool VMediaHost::autoMount(const QString& kind, Drive& drive)
{
    const QString folder = m_autoMountFolder.value(kind);
    if (folder.isEmpty() || m_mountTable.isEmpty() || !QDir().mkpath(folder))
        return false;
    bool extracted = false;
    QString type;
    if (kind == QLatin1String(kDvd)) {
        type = QStringLiteral("iso9660 (ro)");
        // xorriso does not copy from an image to disk unless "-osirrox" is turned on.
        extracted = runTool(QStringLiteral("xorriso"),
                            {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), drive.image,
                             QStringLiteral("-extract"), QStringLiteral("/"), folder});
    } else {
        type = QStringLiteral("vfat (rw)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
        // An empty floppy has nothing to copy and still mounts.
        QByteArray listing;
        // If mdir fails, the floppy does not count as empty and mcopy decides whether it can be
        // read. "-s" copies subfolders too, and "-n" stops mcopy from asking before it overwrites
        // a file.
        const bool empty = runTool(QStringLiteral("mdir"), {QStringLiteral("-b"), QStringLiteral("-i"), drive.image,
                                                            QStringLiteral("::")}, env, &listing) &&
                           listing.trimmed().isEmpty();
        extracted = empty || runTool(QStringLiteral("mcopy"), {QStringLiteral("-s"), QStringLiteral("-n"), QStringLiteral("-i"),
                                                              drive.image, QStringLiteral("::*"), folder + QLatin1Char('/')},
                                     env);
    }
    if (!extracted) {
        // Clears away a partial copy, so a failed mount leaves no folder that looks like a mounted
        // one.
        removeTree(folder);
        return false;
    }
    // Has the form "<device> on <folder> type iso9660 (ro)". removeTableLine() relies on the
    // folder being the third word. The line is added only after the files are in place.
    const QByteArray line = (m_deviceFolder + QLatin1Char('/') + drive.name + QStringLiteral(" on ") + folder +
                             QStringLiteral(" type ") + type + QLatin1Char('\n')).toUtf8();
    if (!writeText(m_mountTable, readText(m_mountTable) + line)) {
        removeTree(folder);
        return false;
    }
    drive.mountedAt = folder;
    return true;
}

void VMediaHost::eject(const QString& kind)
{
    if (!m_drives.contains(kind))
        return;
    // The record leaves the map at once, so a second eject of the same kind finds nothing to do.
    const Drive drive = m_drives.take(kind);
    if (!drive.mountedAt.isEmpty()) {
        // The reverse of mounting: the table line goes before the files, so the table does not
        // list a folder that is already being emptied.
        removeTableLine(drive.mountedAt);
        removeTree(drive.mountedAt);
    }
    const QString device = m_deviceFolder + QLatin1Char('/') + drive.name;
    // Only a link is removed; a real file or device node of that name stays.
    if (QFileInfo(device).isSymLink())
        QFile::remove(device);
    // The drive's folder under the block-device tree: the template up to its name.
    for (const QString& file : {m_vendorFile, m_modelFile}) {
        QFile::remove(file.arg(drive.name));
        // With a template of "/block/%1/device/vendor" and the drive sr0 this is "/block/sr0", so
        // the folders that writeText() made on the way down go too. When both templates share that
        // folder, the second round finds it gone.
        const QString base = file.left(file.indexOf(QLatin1String("%1"))) + drive.name;
        if (QFileInfo(base).isDir() && !QFileInfo(base).isSymLink())
            QDir(base).removeRecursively();
    }
    if (kind == QLatin1String(kDvd)) {
        QStringList names = cdromDrives();
        names.removeAll(drive.name);
        writeCdromDrives(names);
    }
}

// Returns the names from the first "drive name:" line, or an empty list when there is none.
QStringList VMediaHost::cdromDrives() const
{
    for (const QByteArray& line : readText(m_cdromInfo).split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String(kDriveNameTag), Qt::CaseInsensitive))
            return text.mid(int(sizeof kDriveNameTag) - 1).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return QStringList();
}

// Rewrites the "drive name:" line, keeping the rest of the file.
void VMediaHost::writeCdromDrives(const QStringList& names) const
{
    const QByteArray nameLine = QByteArray(kDriveNameTag) + "\t\t" + names.join(QLatin1Char('\t')).toUtf8();
    const QByteArray old = readText(m_cdromInfo);
    QList<QByteArray> lines = old.isEmpty() ? QList<QByteArray>{kCdromHeader, QByteArray()} : old.split('\n');
    // Dropping the blank lines at the end lets a new name line follow the text directly, and the
    // file ends in exactly one newline however often it is rewritten.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool replaced = false;
    for (QByteArray& line : lines) {
        // Uses the same test as cdromDrives(), so the line that is read is also the one replaced.
        // With no names left the tag remains on its own and reads back as an empty list.
        if (QString::fromUtf8(line).startsWith(QLatin1String(kDriveNameTag), Qt::CaseInsensitive)) {
            line = nameLine;
            replaced = true;
        }
    }
    if (!replaced)
        lines.append(nameLine);
    writeText(m_cdromInfo, lines.join('\n') + '\n');
}

void VMediaHost::removeTableLine(const QString& folder) const
{
    QByteArray kept;
    for (const QByteArray& line : readText(m_mountTable).split('\n')) {
        // Word 2, counted from zero, is the folder after "<device> on". Skipping empty lines also
        // drops the empty piece that split() yields after the last newline, so rewriting does not
        // add blank lines.
        if (line.isEmpty() || QString::fromUtf8(line).section(QLatin1Char(' '), 2, 2) == folder)
            continue;
        kept += line + '\n';
    }
    writeText(m_mountTable, kept);
}

}  // namespace kelsim
