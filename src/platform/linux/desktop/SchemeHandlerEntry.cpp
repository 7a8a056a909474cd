#include "platform/linux/desktop/SchemeHandlerEntry.h"

#include "platform/linux/desktop/RegisteredProgram.h"
#include "signals/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace lumack::platform {

namespace {

constexpr char kGeneratedKey[] = "X-Lumack-Generated";
constexpr int kToolTimeoutMs = 10000;

QString mimeType(const QString &scheme)
{
    return QStringLiteral("x-scheme-handler/") + scheme.toLower();
}

/// The MimeType list of the desktop entry at `path`, lower-cased; empty when there is none.
QStringList entryMimeTypes(const QString &path)
{
    return desktopEntryValue(path, QStringLiteral("MimeType"))
        .value_or(QString())
        .toLower()
        .split(u';', Qt::SkipEmptyParts);
}

/// Whether the file at `path` is an entry this application wrote.
bool readsGenerated(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.readAll().contains(QByteArray(kGeneratedKey) + QByteArrayLiteral("=true\n"));
}

bool handlesAll(const QString &path, const QStringList &schemes)
{
    const QStringList types = entryMimeTypes(path);
    return std::all_of(
        schemes.begin(), schemes.end(), [&types](const QString &s) { return types.contains(mimeType(s)); });
}

struct ToolRun
{
    bool ran = false;
    QString output;
};

ToolRun runTool(const QString &tool, const QStringList &arguments, const QProcessEnvironment &environment)
{
    const QString program = QStandardPaths::findExecutable(tool, environment.value(QStringLiteral("PATH")).split(u':'));
    if (program.isEmpty())
        return {};
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return { true, QString::fromUtf8(process.readAllStandardOutput()).trimmed() };
}

} // namespace

std::optional<QString> desktopEntryValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'['))
            inMainGroup = line == u"[Desktop Entry]";
        else if (inMainGroup && line.startsWith(key)) {
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0 && line.first(equals).trimmed() == key)
                return line.sliced(equals + 1).trimmed();
        }
    }
    return std::nullopt;
}

QString desktopExecArgument(const QString &argument)
{
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    quoted.replace(u'%', QStringLiteral("%%"));
    if (std::any_of(argument.begin(), argument.end(), [](QChar c) { return kReserved.contains(c); })) {
        QString inner;
        for (const QChar c : quoted) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                inner += u'\\';
            inner += c;
        }
        quoted = u'"' + inner + u'"';
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

QByteArray SchemeHandlerEntry::text() const
{
    QStringList types;
    for (const QString &scheme : schemes)
        types << mimeType(scheme);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2 %u\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=%3;\n"
                          "%4=true\n")
        .arg(name, desktopExecArgument(executable), types.join(u';'), QLatin1StringView(kGeneratedKey))
        .toUtf8();
}

XdgPlaces XdgPlaces::fromEnvironment(const QProcessEnvironment &environment)
{
    XdgPlaces places;
    places.environment = environment;
    places.dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (places.dataHome.isEmpty())
        places.dataHome = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share");
    places.dataDirs = environment.value(QStringLiteral("XDG_DATA_DIRS")).split(u':', Qt::SkipEmptyParts);
    if (places.dataDirs.isEmpty())
        places.dataDirs = { QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share") };
    places.configHome = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (places.configHome.isEmpty())
        places.configHome = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
    places.configDirs = environment.value(QStringLiteral("XDG_CONFIG_DIRS")).split(u':', Qt::SkipEmptyParts);
    if (places.configDirs.isEmpty())
        places.configDirs = { QStringLiteral("/etc/xdg") };
    return places;
}

SchemeHandlerOutcome ensureSchemeHandler(const SchemeHandlerEntry &entry, const XdgPlaces &places, QString *problem)
{
    const auto fail = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return SchemeHandlerOutcome::Failed;
    };
    // Each scheme lands in the entry's MimeType list and in the desktop's handler list: a text that is
    // not a URL scheme could add types or lines to either.
    static const QRegularExpression schemeForm(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    for (const QString &scheme : entry.schemes) {
        if (!schemeForm.match(scheme).hasMatch())
            return fail(QStringLiteral("\"%1\" is not a URL scheme").arg(scheme));
    }
    const QString applications = places.dataHome + QStringLiteral("/applications");
    const QString userPath = applications + u'/' + entry.desktopFileId;
    const auto updateDatabase
        = [&] { return runTool(QStringLiteral("update-desktop-database"), { applications }, places.environment).ran; };

    for (const QString &dir : places.dataDirs) {
        const QString packaged = dir + QStringLiteral("/applications/") + entry.desktopFileId;
        if (QDir::cleanPath(dir) == QDir::cleanPath(places.dataHome) || !handlesAll(packaged, entry.schemes))
            continue;
        if (readsGenerated(userPath)) {
            QFile::remove(userPath);
            updateDatabase();
        }
        return SchemeHandlerOutcome::ProvidedBySystem;
    }

    SchemeHandlerEntry named = entry;
    const RegisteredProgram program = registeredProgram(
        entry.executable, places.environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts));
    if (!program.refusal.isEmpty()) {
        if (problem)
            *problem = program.refusal;
        return SchemeHandlerOutcome::Refused;
    }
    named.executable = program.executable;

    bool changed = false;
    const QByteArray wanted = named.text();
    QFile existing(userPath);
    const bool present = existing.open(QIODevice::ReadOnly);
    const bool same = present && existing.readAll() == wanted;
    existing.close();
    if (present && !same && !readsGenerated(userPath)) {
        // The user's own entry with this id: theirs to keep, as long as it handles the schemes.
        if (!handlesAll(userPath, entry.schemes))
            return fail(QStringLiteral("%1 was not written by this application and does not handle %2")
                            .arg(userPath, entry.schemes.join(QStringLiteral(", "))));
    } else if (!same) {
        if (!signals::replaceFileAtomically(userPath, wanted))
            return fail(QStringLiteral("could not write %1").arg(userPath));
        QFile::setPermissions(userPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        changed = true;
        if (!updateDatabase() && problem)
            *problem = QStringLiteral("update-desktop-database is missing or failed; the desktop may not see the "
                                      "entry until its next scan");
    }

    QStringList unclaimed;
    for (const QString &scheme : entry.schemes) {
        const ToolRun query = runTool(QStringLiteral("xdg-mime"),
            { QStringLiteral("query"), QStringLiteral("default"), mimeType(scheme) }, places.environment);
        if (!query.ran || query.output != entry.desktopFileId)
            unclaimed << mimeType(scheme);
    }
    if (!unclaimed.isEmpty()) {
        if (!runTool(QStringLiteral("xdg-mime"),
                QStringList { QStringLiteral("default"), entry.desktopFileId } + unclaimed, places.environment)
                 .ran)
            return fail(QStringLiteral("xdg-mime is missing or failed; not the default handler of %1")
                            .arg(unclaimed.join(QStringLiteral(", "))));
        changed = true;
    }
    return changed ? SchemeHandlerOutcome::Registered : SchemeHandlerOutcome::Unchanged;
}

} // namespace lumack::platform
