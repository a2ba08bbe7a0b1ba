/*
 * Gives the access record its name and default members, and registers the class under that same
 * name.
 */
#include "intent/records/keldetails.h"

#include "intent/records/registerhelper.h"

namespace {

// Built during static initialisation, before main: the constructor it runs
// uses no logger and no database.
const CRegisterHelper<COXUKelDetails> kelDetailsRegistration(QStringLiteral("COXUKelDetails"));

}  // namespace

COXUKelDetails::COXUKelDetails()
{
    setName(QStringLiteral("COXUKelDetails"));
    addModifyMember(QStringLiteral("kelname"), "localkel");
    addModifyMember(QStringLiteral("passphrase"), "");
    addModifyMember(QStringLiteral("username"), "");
    addModifyMember(QStringLiteral("password"), "");
    addModifyMember(QStringLiteral("certificatepath"), "");
    addModifyMember(QStringLiteral("privatekeypath"), "");
    addModifyMember(QStringLiteral("privatekeypassword"), "");
    // The suffix passes a 64-bit integer, where the other defaults are passed as text.
    addModifyMember(QStringLiteral("providertype"), 0LL);
    addModifyMember(QStringLiteral("oxuversionDB"), "2.5.0.0");
    enableActiveRecord();
}

bool COXUKelDetails::registered()
{
    // Must use the same text as the registration above, or the lookup asks for a different class.
    return CHIntent::isClassRegistered(QStringLiteral("COXUKelDetails"));
}
