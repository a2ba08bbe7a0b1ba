// The simulated host's side of the processor's virtual media, so media can be
// tested end to end: an inserted image shows up on the host as a drive (a
// name in the kernel's CD-ROM list for a DVD, vendor and model files, and a
// device file linking to the image, which the mount stand-in can mount); with
// auto-mount on, the host also mounts it itself (a line in the mount
// stand-in's table and the image's contents in a folder). Eject takes it all
// away again. RedfishTree calls it after a virtual-media PATCH of "Image".
//
// Paths come from the profile's "virtualMediaHost" object; without one the
// host is left alone.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kelsim {

class VMediaHost {
public:
    // "cdromInfo", "blockVendor" and "blockModel" (templates with %1),
    // "deviceFolder", "mountTable", "dvdAutoMount" and "floppyAutoMount"
    // (folders), "autoMount", "vendor", "model", "floppyModel", "imageRoot".
    void configure(const QJsonObject& settings);
    // The stored virtual-media document and the "Image" its PATCH carried.
    void imageChanged(const QJsonObject& media, const QJsonValue& image);
    // Control face: POST sets any of "autoMount", "vendor", "model",
    // "floppyModel"; both answer the state.
    QJsonObject control(const QJsonObject& request);
    QJsonObject state() const;

private:
    struct Drive {
        QString name;       // kernel short name (sr1, sdb)
        QString image;      // the image file the device links to
        QString mountedAt;  // the auto-mount folder, empty when not mounted
    };

    void insert(const QString& kind, const QString& url);
    void eject(const QString& kind);
    QString imageFile(const QString& url) const;
    QString freeName(const QString& kind) const;
    bool autoMount(const QString& kind, Drive& drive);
    QStringList cdromDrives() const;
    void writeCdromDrives(const QStringList& names) const;
    void removeTableLine(const QString& folder) const;

    bool m_enabled = false;
    QString m_cdromInfo;
    QString m_vendorFile;
    QString m_modelFile;
    QString m_deviceFolder;
    QString m_mountTable;
    QMap<QString, QString> m_autoMountFolder;  // kind -> folder
    QString m_imageRoot;
    bool m_autoMount = false;
    QString m_vendor;
    QString m_model;
    QString m_floppyModel;
    QMap<QString, Drive> m_drives;  // kind ("dvd", "floppy") -> drive
};

}  // namespace kelsim
