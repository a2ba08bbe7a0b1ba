/*
 * Gives the static members of CGlobal their storage and start values, holds both Base64 tables,
 * and builds the message ids. The pieces meet in one place: the generation flag defined here is
 * read anew for each id and picks its prefix.
 */
#include "common/src/global.h"

#include "common/src/constants.h"

CLogger* CGlobal::gp_logger = nullptr;
QString CGlobal::g_gLogFilepath;
// A default-constructed QDir stands for the current directory, not for nothing, so these four
// cannot be tested for being set by an empty path.
QDir CGlobal::g_engineTmpDir;
QDir CGlobal::g_tmpDir;
QDir CGlobal::g_oldZQOXUDir;
QDir CGlobal::g_oxuBinDir;
QTime CGlobal::g_timer;
bool CGlobal::g_isMk10orHigher = true;
bool CGlobal::isAuto = false;
bool CGlobal::g_writeToBlob = false;
bool CGlobal::g_oxuRewriteFlag = false;
bool CGlobal::g_oxuRewriteCalculated = false;
int CGlobal::m_fdServiceLockFile = 0;
int CGlobal::m_fdOnDemandLockFile = 0;
void* CGlobal::g_openSSLHandle = nullptr;

// Indexed by a six-bit value, so entry 26 is 'a'; base64_dec_map is the inverse and gives 26 at
// index 97, the code of 'a'. Change both together.
const unsigned char CGlobal::base64_enc_map[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

// 127 marks a byte outside the alphabet, 64 the pad character '='.
const unsigned char CGlobal::base64_dec_map[128] = {
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 62,  127, 127, 127, 63,
    52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  127, 127, 127, 64,  127, 127,
    127, 0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  127, 127, 127, 127, 127,
    127, 26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,
    41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  127, 127, 127, 127, 127};

int CGlobal::getRedfishMessageID(RetCode code, QString& id)
{
    // With the flag at its start value the id begins with "OXU.".
    const QString prefix = g_isMk10orHigher ? QStringLiteral("OXU") : QStringLiteral("ZQOXU");
    id = prefix + QLatin1Char('.') + REGISTRY_VERSION + QLatin1Char('.') + convertRetCodeToMessageID(code);
    return 0;
}
