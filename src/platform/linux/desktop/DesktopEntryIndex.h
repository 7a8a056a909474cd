#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace lumack::platform {

/// An installed application as its desktop entry describes it.
struct DesktopEntry
{
    QString id; ///< desktop-file id without ".desktop" ("org.gnome.Totem", "firefox-esr")
    QString name; ///< Name localized for the index's locale; never empty
};

/// What the index reads of one desktop entry file.
struct DesktopEntryFields
{
    bool application = false; ///< Type=Application
    bool hidden = false; ///< Hidden=true
    QString name; ///< the first localized Name of the suffixes given, else Name; may be empty
    QString wmClass; ///< StartupWMClass
    QString program; ///< the file name of the TryExec, else the Exec program
};

/// The fields of the "[Desktop Entry]" group of a desktop entry's `content` (the first value of a
/// key wins; escapes undone). `localeSuffixes` are the Name[...] suffixes to try, most specific
/// first. Any bytes; pure.
DesktopEntryFields readDesktopEntry(const QByteArray &content, const QStringList &localeSuffixes);

/// The desktop entries (Type=Application) of the XDG application directories, indexed for the
/// lookups the probes make. Built on first use and rebuilt when a directory's modification time
/// changes, so a lookup normally costs a few stat calls. An entry in an earlier directory hides one
/// with the same id in a later directory; a hidden (Hidden=true) entry hides it too. Entries without
/// a usable Name are left out. Not thread-safe; used on the thread of its owning probes.
class DesktopEntryIndex
{
public:
    /// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications, with the XDG
    /// defaults when unset; the system locale.
    DesktopEntryIndex();
    /// `locale` like "ko_KR", "ko_KR.UTF-8" or "sr_RS@latin"; "" means unlocalized names only.
    DesktopEntryIndex(QStringList applicationDirs, QString locale);

    static QStringList xdgApplicationDirs();

    /// The entry whose StartupWMClass equals `windowClass` (exactly, else ignoring case), else whose
    /// id equals it ignoring case.
    std::optional<DesktopEntry> findByWindowClass(const QString &windowClass);
    /// The entry whose id (with or without ".desktop"), StartupWMClass or Name equals `appId`
    /// ignoring case.
    std::optional<DesktopEntry> findByAppId(const QString &appId);
    /// The entry whose Exec or TryExec program's file name equals `program`, else whose id equals
    /// it ignoring case.
    std::optional<DesktopEntry> findByProgram(const QString &program);

private:
    struct Indexed
    {
        DesktopEntry entry;
        QString wmClass;
        QString program;
    };

    void refreshIfChanged();
    void rebuild();
    std::optional<DesktopEntry> lookup(const QHash<QString, qsizetype> &map, const QString &key) const;

    QStringList m_dirs;
    QString m_locale;
    std::vector<QDateTime> m_dirStamps;
    bool m_built = false;
    std::vector<Indexed> m_entries;
    QHash<QString, qsizetype> m_byWmClass; ///< exact StartupWMClass
    QHash<QString, qsizetype> m_byWmClassLower; ///< lower-cased StartupWMClass
    QHash<QString, qsizetype> m_byIdLower;
    QHash<QString, qsizetype> m_byNameLower;
    QHash<QString, qsizetype> m_byProgram;
};

} // namespace lumack::platform
