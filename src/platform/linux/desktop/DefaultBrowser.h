#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>

namespace lumack::platform {

/// Whether `url` is one a browser may be handed: an absolute http or https URL with a host.
bool isWebPage(const QUrl &url);

/// Hands `url` (an absolute http or https URL) to the user's default web browser and returns
/// without waiting for it. The browser runs on its own: it outlives this process and keeps its own
/// profile, so a login the user already has in it is reused.
///
/// The browser is chosen the freedesktop way: the commands of $BROWSER in `environment` (a list
/// separated by ':', each a command line whose "%s" stands for the URL, else the URL is appended;
/// the first that starts wins), else `xdg-open`. True when a program was started for the URL;
/// false, with `problem` set when given, for any other URL or when nothing could be started.
///
/// `xdg-open` tells by its exit status whether it found a program for the page, which may come
/// after this returns; so it is watched (without being waited for, nor ended with this process),
/// and `failedLater`, when given, is called once on this thread with the reason when it exits with
/// a failure. A $BROWSER command is the browser itself, often running in the foreground until the
/// user closes it, so its status tells nothing about the page and is not watched. Whether the
/// browser then shows the page cannot be known here.
bool openInDefaultBrowser(const QUrl &url,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), QString *problem = nullptr,
    std::function<void(const QString &problem)> failedLater = {});

} // namespace lumack::platform
