#pragma once

#include "ui/MenuPanel.h"
#include "ui/PanelButton.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace lumack::test {

/// The descendant of `root` named `name`; fails the test when there is none.
template<typename T = QWidget> T *child(const QWidget *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no " << name;
    return found;
}

/// Whether `name` would be on screen when `root` is.
inline bool shows(const QWidget *root, const char *name)
{
    const QWidget *widget = child(root, name);
    return widget && widget->isVisibleTo(root);
}

inline std::string textOf(const QWidget *root, const char *name)
{
    if (const auto *label = qobject_cast<const QLabel *>(child(root, name)))
        return label->text().toStdString();
    if (const auto *button = qobject_cast<const QAbstractButton *>(child(root, name)))
        return button->text().toStdString();
    return {};
}

inline QColor textColorOf(const QWidget *root, const char *name)
{
    const QWidget *widget = child(root, name);
    return widget ? widget->palette().color(QPalette::WindowText) : QColor();
}

} // namespace lumack::test
