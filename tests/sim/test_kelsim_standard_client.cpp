// kelsim's control face as a standard Redfish client meets it: a walk from
// /redfish through every link and collection member, and the program's own
// faces still answering with the documents as stored.
#include "tests/zqsrv/kelsim_test.h"

#include "zqsrv/redfish/redfish.h"

#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Both tests run against a simulator that knows one user, "admin".
// TheChannelStillReadsDocumentsAsStored logs in with the same name and password, so a change here
// has to be made there too.
class KelsimStandardClientTest : public oxutest::KelsimChannelTest {
protected:
    void SetUp() override
    {
        KelsimChannelTest::SetUp();
        ASSERT_TRUE(kelsim->start(QJsonObject{
            {"generation", 4}, {"users", QJsonArray{QJsonObject{{"name", "admin"}, {"password", "walk-pass"}}}}}));
    }
    void put(const QByteArray& method, const QByteArray& path, const QJsonObject& doc)
    {
        // The status starts at 0 so that a request which leaves it untouched fails the check. A
        // failed ASSERT returns from this helper only; the calling test goes on.
        int status = 0;
        kelsim->request(method, path, doc, &status);
        ASSERT_EQ(200, status) << method.constData() << ' ' << path.constData();
    }
};

// Every "@odata.id" inside a value: the links a client may follow.
void linksIn(const QJsonValue& value, QStringList& out)
{
    // Recursion ends at plain values, which hold no links. For
    // {"@odata.id":"/a","Members":[{"@odata.id":"/b"}]} the list gains "/a" and "/b", so a
    // document's link to itself is collected as well. Duplicates are left in for the caller to
    // drop.
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            linksIn(v, out);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == QLatin1String("@odata.id") && it.value().isString())
            out.append(it.value().toString());
        else
            linksIn(it.value(), out);
    }
}

TEST_F(KelsimStandardClientTest, AWalkFromTheVersionDocumentReadsEveryLinkAndMember)
{
    // Documents as the program and the console write them: no @odata.id, no
    // type, a collection that exists only through what lies below it.
    put("PUT", "/redfish/v1/Chassis/1/", QJsonObject{{"Name", "one"}});
    // This link is written without a trailing slash and the one to the task queue with it, so the
    // walk meets both spellings. Without these two PATCH requests nothing put here would link the
    // new documents to the root.
    put("PATCH", "/redfish/v1/", QJsonObject{{"Chassis", QJsonObject{{"@odata.id", "/redfish/v1/Chassis"}}}});
    put("PUT", "/redfish/v1/UpdateService/UpdateTaskQueue/1/", QJsonObject{{"State", "Pending"}});
    put("PATCH", "/redfish/v1/UpdateService/",
        QJsonObject{{"UpdateTaskQueue", QJsonObject{{"@odata.id", "/redfish/v1/UpdateService/UpdateTaskQueue/"}}}});

    QString root;
    // The version document must answer with and without the slash, and both replies must name the
    // same root.
    for (const char* path : {"/redfish", "/redfish/"}) {
        int status = 0;
        const QJsonObject versions = kelsim->request("GET", path, QJsonObject(), &status);
        EXPECT_EQ(200, status) << path;
        EXPECT_EQ(QStringLiteral("/redfish/v1/"), versions.value("v1").toString()) << path;
        root = versions.value("v1").toString();
    }
    ASSERT_FALSE(root.isEmpty());

    // Breadth first: links are taken from the front and new ones appended at the back. The limit
    // of 200 distinct resources keeps the test finite even if documents kept leading to new links.
    QStringList pending{root};
    QSet<QString> seen;
    QStringList collections;
    while (!pending.isEmpty() && seen.size() < 200) {
        const QString link = pending.takeFirst();
        // The key for comparison is lower case without trailing slashes, so "/redfish/v1/Chassis/"
        // and "/redfish/v1/Chassis" count as one resource. The request below still uses the link
        // as it was found.
        QString k = link.toLower();
        while (k.endsWith(QLatin1Char('/')))
            k.chop(1);
        if (seen.contains(k))
            continue;
        // Marked before the document is read, because its own "@odata.id" comes back through
        // linksIn and would otherwise be walked again.
        seen.insert(k);
        SCOPED_TRACE(link.toStdString());
        int status = 0;
        const QJsonObject doc = kelsim->request("GET", link.toUtf8(), QJsonObject(), &status);
        EXPECT_EQ(200, status);
        // The reply must name itself in exactly the spelling requested, including case and
        // trailing slash.
        EXPECT_EQ(link, doc.value("@odata.id").toString());
        if (doc.contains("Members")) {
            collections.append(k);
            EXPECT_TRUE(doc.value("@odata.type").toString().contains(QLatin1String("Collection")))
                << doc.value("@odata.type").toString().toStdString();
            const QJsonArray members = doc.value("Members").toArray();
            EXPECT_EQ(members.size(), doc.value("Members@odata.count").toInt());
            // A member without a link would be a dead end for the walk, so each one must carry its
            // own.
            for (const QJsonValue& m : members)
                EXPECT_FALSE(m.toObject().value("@odata.id").toString().isEmpty());
        }
        linksIn(doc, pending);
    }
    // These paths are lower case and have no final slash because they are looked up among the
    // normalized keys.
    for (const char* reached : {"/redfish/v1/systems/1", "/redfish/v1/managers/1/virtualmedia/2",
                                "/redfish/v1/sessionservice", "/redfish/v1/chassis/1",
                                "/redfish/v1/updateservice/updatetaskqueue/1"})
        EXPECT_TRUE(seen.contains(QLatin1String(reached))) << reached;
    for (const char* collection : {"/redfish/v1/systems", "/redfish/v1/managers", "/redfish/v1/chassis",
                                   "/redfish/v1/managers/1/virtualmedia", "/redfish/v1/sessionservice/sessions",
                                   "/redfish/v1/updateservice/updatetaskqueue"})
        EXPECT_TRUE(collections.contains(QLatin1String(collection))) << collection;
    EXPECT_EQ(QStringLiteral("#ComputerSystemCollection.ComputerSystemCollection"),
              kelsim->get("/redfish/v1/Systems/").value("@odata.type").toString());
}

TEST_F(KelsimStandardClientTest, TheChannelStillReadsDocumentsAsStored)
{
    put("PUT", "/redfish/v1/systems/1/zqoxu/Settings/", QJsonObject{{"Mode", "auto"}});
    put("PUT", "/redfish/v1/UpdateService/UpdateTaskQueue/1/", QJsonObject{{"State", "Pending"}});
    const struct {
        const char* path;
        const char* member;  // one the control face adds and the channel never shows
    } cases[] = {
        {"/redfish/v1/systems/1/zqoxu/Settings/", "@odata.id"},
        {"/redfish/v1/SessionService/", "@odata.id"},
        {"/redfish/v1/Systems/", "@odata.type"},
        {"/redfish/v1/UpdateService/UpdateTaskQueue/", "@odata.type"},
    };
    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin", "walk-pass"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The console's read first, so a reply it left behind would show.
        EXPECT_TRUE(kelsim->get(c.path).contains(QLatin1String(c.member)));
        redfish::Response r;
        ASSERT_EQ(0, client.Transaction("GET", c.path, nullptr, nullptr, 0, &r));
        const QJsonObject doc =
            QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(r.Body.data()), static_cast<int>(r.Body.size())))
                .object();
        // A body that does not parse gives an empty object, which would pass the next check
        // without proving anything.
        EXPECT_FALSE(doc.isEmpty());
        EXPECT_FALSE(doc.contains(QLatin1String(c.member)));
    }
    redfish::Response r;
    // Comparing the raw bytes also rules out added white space or members that the parsed check
    // above does not look for.
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/systems/1/zqoxu/Settings/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(std::string("{\"Mode\":\"auto\"}"), std::string(r.Body.begin(), r.Body.end()));
}

}  // namespace
