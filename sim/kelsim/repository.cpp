// The component repository's file side: the download-failure switch that the
// control face's /repository sets, and the names of the transfers begun. The
// repository reads themselves are in services.cpp; the Redfish collection of
// components is in taskqueue.cpp.
#include "sim/kelsim/services.h"

#include "zqsrv/channel/chifwire.h"

namespace kelsim {

bool Services::repositoryReadFails(const QByteArray& name, uint32_t offset)
{
    const bool fails = m_repoFail && (m_repoFailName.isEmpty() || m_repoFailName == QString::fromUtf8(name))
        && offset >= static_cast<uint32_t>(m_repoFailAfterPieces) * static_cast<uint32_t>(chifwire::smif::kOemPiece);
    // A first read answered empty (not ready yet) is asked again: not a new transfer.
    if (offset == 0 && (fails || m_repoEmptyReplies == 0))
        m_repoTransfers.append(QString::fromUtf8(name));
    return fails;
}

QJsonObject Services::repositoryControl(const QByteArray& method, const QJsonObject& body)
{
    if (method == "POST") {
        if (body.contains(QLatin1String("failDownloads")))
            m_repoFail = body.value(QLatin1String("failDownloads")).toBool();
        if (body.contains(QLatin1String("name")))
            m_repoFailName = body.value(QLatin1String("name")).toString();
        if (body.contains(QLatin1String("afterPieces")))
            m_repoFailAfterPieces = qMax(0, body.value(QLatin1String("afterPieces")).toInt());
    } else if (method == "DELETE") {
        m_repoFail = false;
        m_repoFailName.clear();
        m_repoFailAfterPieces = 0;
        m_repoTransfers = QJsonArray();
    }
    return QJsonObject{{QStringLiteral("failDownloads"), m_repoFail},
                       {QStringLiteral("name"), m_repoFailName},
                       {QStringLiteral("afterPieces"), m_repoFailAfterPieces},
                       {QStringLiteral("transfers"), m_repoTransfers}};
}

}  // namespace kelsim
