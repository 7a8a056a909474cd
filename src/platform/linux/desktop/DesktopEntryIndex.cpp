#include "platform/linux/desktop/DesktopEntryIndex.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

namespace lumack::platform {
namespace {

QString unescapeValue(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out.append(value[i]);
            continue;
        }
        switch (value[++i].unicode()) {
        case u's':
            out.append(u' ');
            break;
        case u'n':
            out.append(u'\n');
            break;
        case u't':
            out.append(u'\t');
            break;
        case u'r':
            out.append(u'\r');
            break;
        default:
            out.append(value[i]);
            break;
        }
    }
    return out;
}

/// The program of an Exec line: its first word, quotes removed, after any "env VAR=value" prefix.
QString execProgram(const QString &exec)
{
    QStringList words;
    QString word;
    bool quoted = false;
    for (const QChar c : exec) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (c.isSpace() && !quoted) {
            if (!word.isEmpty())
                words.append(std::exchange(word, {}));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    qsizetype first = 0;
    if (!words.isEmpty() && QFileInfo(words.front()).fileName() == u"env") {
        ++first;
        while (first < words.size() && words[first].contains(u'='))
            ++first;
    }
    return first < words.size() ? QFileInfo(words[first]).fileName() : QString();
}

/// Keys to try for a localized value, most specific first: lang_COUNTRY@MODIFIER, lang_COUNTRY,
/// lang@MODIFIER, lang.
QStringList localeSuffixes(const QString &locale)
{
    QString rest = locale.section(u'.', 0, 0);
    QString modifier;
    if (const qsizetype at = locale.indexOf(u'@'); at >= 0) {
        modifier = locale.mid(at + 1);
        rest = locale.left(at).section(u'.', 0, 0);
    }
    const QString lang = rest.section(u'_', 0, 0);
    const QString country = rest.contains(u'_') ? rest.section(u'_', 1) : QString();
    QStringList suffixes;
    if (!country.isEmpty() && !modifier.isEmpty())
        suffixes << lang + u'_' + country + u'@' + modifier;
    if (!country.isEmpty())
        suffixes << lang + u'_' + country;
    if (!modifier.isEmpty())
        suffixes << lang + u'@' + modifier;
    if (!lang.isEmpty() && lang != u"C" && lang != u"POSIX")
        suffixes << lang;
    return suffixes;
}

DesktopEntryFields parseEntry(const QString &path, const QStringList &suffixes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readDesktopEntry(file.readAll(), suffixes);
}

/// Earlier directories take precedence, so the first entry claiming a key keeps it.
void insertFirst(QHash<QString, qsizetype> &map, const QString &key, qsizetype index)
{
    if (!map.contains(key))
        map.insert(key, index);
}

QString stripDesktopSuffix(const QString &id)
{
    return id.endsWith(u".desktop") ? id.chopped(8) : id;
}

} // namespace

DesktopEntryFields readDesktopEntry(const QByteArray &content, const QStringList &suffixes)
{
    DesktopEntryFields parsed;
    QBuffer file;
    file.setData(content);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    QHash<QString, QString> values;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (inMainGroup)
                break;
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inMainGroup && equals > 0) {
            const QString key = line.left(equals).trimmed();
            if (!values.contains(key))
                values.insert(key, unescapeValue(QStringView(line).mid(equals + 1).trimmed()));
        }
    }
    parsed.application = values.value(QStringLiteral("Type")) == u"Application";
    parsed.hidden = values.value(QStringLiteral("Hidden")) == u"true";
    for (const QString &suffix : suffixes) {
        parsed.name = values.value(QStringLiteral("Name[%1]").arg(suffix));
        if (!parsed.name.isEmpty())
            break;
    }
    if (parsed.name.isEmpty())
        parsed.name = values.value(QStringLiteral("Name"));
    parsed.wmClass = values.value(QStringLiteral("StartupWMClass"));
    parsed.program = execProgram(values.value(QStringLiteral("TryExec")));
    if (parsed.program.isEmpty())
        parsed.program = execProgram(values.value(QStringLiteral("Exec")));
    return parsed;
}

DesktopEntryIndex::DesktopEntryIndex()
    : DesktopEntryIndex(xdgApplicationDirs(), QLocale::system().name())
{ }

DesktopEntryIndex::DesktopEntryIndex(QStringList applicationDirs, QString locale)
    : m_dirs(std::move(applicationDirs))
    , m_locale(std::move(locale))
{ }

QStringList DesktopEntryIndex::xdgApplicationDirs()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    QStringList dirs { home + QStringLiteral("/applications") };
    for (const QString &dir : system.split(u':', Qt::SkipEmptyParts))
        dirs << dir + QStringLiteral("/applications");
    return dirs;
}

void DesktopEntryIndex::refreshIfChanged()
{
    std::vector<QDateTime> stamps;
    stamps.reserve(m_dirs.size());
    for (const QString &dir : m_dirs)
        stamps.push_back(QFileInfo(dir).lastModified());
    if (m_built && stamps == m_dirStamps)
        return;
    m_dirStamps = std::move(stamps);
    rebuild();
}

void DesktopEntryIndex::rebuild()
{
    m_built = true;
    m_entries.clear();
    m_byWmClass.clear();
    m_byWmClassLower.clear();
    m_byIdLower.clear();
    m_byNameLower.clear();
    m_byProgram.clear();
    const QStringList suffixes = localeSuffixes(m_locale);
    QSet<QString> seenIds;
    for (const QString &dir : m_dirs) {
        const QString base = QDir(dir).absolutePath() + u'/';
        QDirIterator files(dir, { QStringLiteral("*.desktop") }, QDir::Files | QDir::Readable,
            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (files.hasNext()) {
            const QString path = files.next();
            // The desktop-file id: the path below the applications directory, '/' turned into '-'.
            const QString id = stripDesktopSuffix(path.mid(base.size()).replace(u'/', u'-'));
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);
            const DesktopEntryFields parsed = parseEntry(path, suffixes);
            if (!parsed.application || parsed.hidden || parsed.name.isEmpty())
                continue;
            const qsizetype index = static_cast<qsizetype>(m_entries.size());
            m_entries.push_back({ { id, parsed.name }, parsed.wmClass, parsed.program });
            insertFirst(m_byIdLower, id.toLower(), index);
            insertFirst(m_byNameLower, parsed.name.toLower(), index);
            if (!parsed.wmClass.isEmpty()) {
                insertFirst(m_byWmClass, parsed.wmClass, index);
                insertFirst(m_byWmClassLower, parsed.wmClass.toLower(), index);
            }
            if (!parsed.program.isEmpty())
                insertFirst(m_byProgram, parsed.program, index);
        }
    }
}

std::optional<DesktopEntry> DesktopEntryIndex::lookup(const QHash<QString, qsizetype> &map, const QString &key) const
{
    const auto found = map.constFind(key);
    if (found == map.cend())
        return std::nullopt;
    return m_entries[static_cast<std::size_t>(*found)].entry;
}

std::optional<DesktopEntry> DesktopEntryIndex::findByWindowClass(const QString &windowClass)
{
    if (windowClass.isEmpty())
        return std::nullopt;
    refreshIfChanged();
    if (auto exact = lookup(m_byWmClass, windowClass))
        return exact;
    const QString lower = windowClass.toLower();
    if (auto folded = lookup(m_byWmClassLower, lower))
        return folded;
    return lookup(m_byIdLower, lower);
}

std::optional<DesktopEntry> DesktopEntryIndex::findByAppId(const QString &appId)
{
    if (appId.isEmpty())
        return std::nullopt;
    refreshIfChanged();
    const QString lower = stripDesktopSuffix(appId.toLower());
    if (auto byId = lookup(m_byIdLower, lower))
        return byId;
    if (auto byClass = lookup(m_byWmClassLower, appId.toLower()))
        return byClass;
    return lookup(m_byNameLower, appId.toLower());
}

std::optional<DesktopEntry> DesktopEntryIndex::findByProgram(const QString &program)
{
    if (program.isEmpty())
        return std::nullopt;
    refreshIfChanged();
    if (auto byProgram = lookup(m_byProgram, program))
        return byProgram;
    return lookup(m_byIdLower, program.toLower());
}

} // namespace lumack::platform
