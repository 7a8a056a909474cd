# A native Wayland window of a chosen application id for the desktop tests: a GTK 3 window with a
# text entry, which prints "active" or "inactive" (flushed) each time it gains or loses the focus.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

app_id = sys.argv[1]
GLib.set_prgname(app_id)
# Not unique: a second window of the same id on the same bus must not hand itself to the first.
app = Gtk.Application(application_id=app_id, flags=Gio.ApplicationFlags.NON_UNIQUE)


def report(window, _property):
    print("active" if window.is_active() else "inactive", flush=True)


def activate(application):
    window = Gtk.ApplicationWindow(application=application, title=app_id)
    window.set_default_size(480, 320)
    window.add(Gtk.Entry())
    window.connect("notify::is-active", report)
    window.show_all()


app.connect("activate", activate)
sys.exit(app.run([]))
