// What the control face adds to a resource so that a standard Redfish client
// can walk the tree: its @odata.id, and a collection's @odata.type. Called by
// RedfishTree::serve (and the task-queue collections) for the control face
// only; the channel and HTTPS faces answer the program with its documents as
// stored, so the program's reads and writes see exactly what they wrote.
#include "sim/kelsim/services.h"

namespace kelsim {

namespace {

// The standard names of kelsim's own collections, by the last path segment.
struct Known {
    const char* segment;
    const char* type;
};
const Known kKnownCollections[] = {
    {"systems", "#ComputerSystemCollection.ComputerSystemCollection"},
    {"managers", "#ManagerCollection.ManagerCollection"},
    {"sessions", "#SessionCollection.SessionCollection"},
    {"virtualmedia", "#VirtualMediaCollection.VirtualMediaCollection"},
    {"chassis", "#ChassisCollection.ChassisCollection"},
};

}  // namespace

QString RedfishTree::collectionType(const QString& path) const
{
    const QString segment = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    for (const Known& known : kKnownCollections)
        if (segment.compare(QLatin1String(known.segment), Qt::CaseInsensitive) == 0)
            return QLatin1String(known.type);
    // Others (the provider list, the task queue, a namespace with namespaces
    // below it) are named after themselves.
    return QStringLiteral("#%1Collection.%1Collection").arg(segment);
}

void RedfishTree::describe(QJsonObject& doc, const QString& k, const QString& path) const
{
    // Only what the document lacks: a tree loaded from a mockup is served as loaded.
    const QString id = m_docs.contains(k) ? m_docs.value(k).first : path.section(QLatin1Char('?'), 0, 0);
    if (!doc.contains(QLatin1String("@odata.id")))
        doc.insert(QStringLiteral("@odata.id"), id);
    if (doc.contains(QLatin1String("Members")) && !doc.contains(QLatin1String("@odata.type")))
        doc.insert(QStringLiteral("@odata.type"), collectionType(id));
}

}  // namespace kelsim
