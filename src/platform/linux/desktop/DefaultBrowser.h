#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace lumack::platform {

/// Hands `url` (an absolute http or https URL) to the user's default web browser and returns
/// without waiting for it. The browser runs on its own: it outlives this process and keeps its own
/// profile, so a login the user already has in it is reused.
///
/// The browser is chosen the freedesktop way: the commands of $BROWSER in `environment` (a list
/// separated by ':', each a command line whose "%s" stands for the URL, else the URL is appended;
/// the first that starts wins), else `xdg-open`. True when a program was started for the URL;
/// false, with `problem` set when given, for any other URL or when nothing could be started.
/// Whether the browser then shows the page cannot be known here.
bool openInDefaultBrowser(const QUrl &url,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), QString *problem = nullptr);

} // namespace lumack::platform
