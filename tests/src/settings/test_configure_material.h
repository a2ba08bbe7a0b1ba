// What a configure run needs from outside, made once per test binary with the
// real tools: two throwaway signing keys in a keyring of their own (no agent is
// left running once they are made), a configuration program (a python zip
// whose __main__ records its arguments and exits with the code the test
// wrote), and its detached signatures by each key.
//
// The program reads OXU_TEST_CONFIGURE: the folder where it appends one JSON
// line per run ({"argv": [...], "cwd": ..., "start": seconds}) to runs.jsonl
// and reads its exit code from "code-<its file name>", else "code". With a
// file "hold" there ("MINE CHILD", seconds) it first starts a child of its
// own that lives CHILD seconds and then appends its end time to child-ends,
// and itself waits MINE seconds.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace oxutest {

class ConfigureMaterial {
public:
    static const ConfigureMaterial& get()
    {
        static const ConfigureMaterial material;
        return material;
    }

    bool ok = false;
    QString error;
    QByteArray program;       // the zip
    QByteArray signerKey;     // public key of the signer (armoured)
    QByteArray otherKey;      // public key of an unrelated signer
    QByteArray signature;     // detached signature of `program` by the signer
    QByteArray otherSignature;  // the same by the unrelated signer

    static QString python() { return QStringLiteral("/usr/bin/python3"); }

private:
    ConfigureMaterial()
    {
        if (!m_dir.isValid()) {
            error = QStringLiteral("no folder");
            return;
        }
        m_home = m_dir.path() + QStringLiteral("/gnupg");
        QDir().mkpath(m_home);
        QFile::setPermissions(m_home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ok = make();
        // Key making and signing start an agent for this keyring; end it.
        QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), m_home, QStringLiteral("--kill"),
                                                      QStringLiteral("all")});
    }

    bool make()
    {
        const QString source = m_dir.path() + QStringLiteral("/src");
        QDir().mkpath(source);
        QFile main(source + QStringLiteral("/__main__.py"));
        if (!main.open(QIODevice::WriteOnly))
            return fail("__main__.py");
        main.write("import json, os, subprocess, sys, time\n"
                   "d = os.environ['OXU_TEST_CONFIGURE']\n"
                   "with open(os.path.join(d, 'runs.jsonl'), 'a') as f:\n"
                   "    f.write(json.dumps({'argv': sys.argv, 'cwd': os.getcwd(), 'start': time.time()}) + '\\n')\n"
                   "hold = os.path.join(d, 'hold')\n"
                   "if os.path.exists(hold):\n"
                   "    mine, child = open(hold).read().split()\n"
                   "    subprocess.Popen([sys.executable, '-c', 'import sys, time; time.sleep(float(sys.argv[1])); "
                   "open(sys.argv[2], \"a\").write(repr(time.time()) + \"\\\\n\")', child, "
                   "os.path.join(d, 'child-ends')], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, "
                   "stderr=subprocess.DEVNULL)\n"
                   "    time.sleep(float(mine))\n"
                   "own = os.path.join(d, 'code-' + os.path.basename(sys.argv[0]))\n"
                   "with open(own if os.path.exists(own) else os.path.join(d, 'code')) as f:\n"
                   "    sys.exit(int(f.read().strip() or '0'))\n");
        main.close();
        const QString zip = m_dir.path() + QStringLiteral("/program.zip");
        if (!tool(python(), {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-c"), zip,
                             QStringLiteral("__main__.py")},
                  source))
            return fail("zip");
        program = read(zip);
        for (const char* who : {"signer", "other"}) {
            if (!gpg({QStringLiteral("--quick-gen-key"), uid(who), QStringLiteral("ed25519"), QStringLiteral("sign"),
                      QStringLiteral("never")}))
                return fail("key");
            const QString sig = m_dir.path() + QLatin1Char('/') + QLatin1String(who) + QStringLiteral(".sig");
            if (!gpg({QStringLiteral("--local-user"), uid(who), QStringLiteral("--output"), sig,
                      QStringLiteral("--detach-sign"), zip}))
                return fail("sign");
            const QString pub = m_dir.path() + QLatin1Char('/') + QLatin1String(who) + QStringLiteral(".pub");
            if (!gpg({QStringLiteral("--armor"), QStringLiteral("--output"), pub, QStringLiteral("--export"), uid(who)}))
                return fail("export");
            (QLatin1String(who) == QLatin1String("signer") ? signature : otherSignature) = read(sig);
            (QLatin1String(who) == QLatin1String("signer") ? signerKey : otherKey) = read(pub);
        }
        return !program.isEmpty() && !signature.isEmpty() && !signerKey.isEmpty();
    }

    static QString uid(const char* who)
    {
        return QStringLiteral("Configuration %1 <%1@example.test>").arg(QLatin1String(who));
    }
    bool gpg(const QStringList& args)
    {
        return tool(QStringLiteral("gpg"),
                    QStringList{QStringLiteral("--homedir"), m_home, QStringLiteral("--batch"),
                                QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"),
                                QStringLiteral("--passphrase"), QString()} + args,
                    m_dir.path());
    }
    bool tool(const QString& program, const QStringList& args, const QString& workDir)
    {
        QProcess p;
        p.setWorkingDirectory(workDir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        m_log += p.readAll();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool fail(const char* step)
    {
        error = QStringLiteral("%1 failed: %2").arg(QLatin1String(step), QString::fromUtf8(m_log));
        return false;
    }

    QTemporaryDir m_dir;
    QString m_home;
    QByteArray m_log;
};

}  // namespace oxutest
