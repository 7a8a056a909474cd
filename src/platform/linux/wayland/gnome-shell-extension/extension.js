// Tells the Lumack recorder which application has the focused window, and no one else.
//
// Exports app.lumack.FocusedWindow at /app/lumack/FocusedWindow on the shell's own connection
// (org.gnome.Shell). Watch() is answered only for the current owner of app.lumack.Recorder (anyone
// else gets AccessDenied): it makes that caller the listener and returns (app id, window class) now.
// From then on each change is sent to the listener alone, as a method call to its
// app.lumack.FocusReport.ActiveWindowChanged at /app/lumack/FocusReport; nothing is broadcast, as
// the focused application is what Wayland keeps from other clients. The listener is forgotten when
// it loses that name. The app id is the desktop-file id of the window's
// application when the shell knows one ("org.gnome.Nautilus.desktop"), else the window's GTK
// application id, else ""; both are "" while no window is in front (the overview, no focus).
const { Gio, GLib, Shell } = imports.gi;
const Main = imports.ui.main;

const RECORDER = 'app.lumack.Recorder';

const INTERFACE = `
<node>
  <interface name="app.lumack.FocusedWindow">
    <method name="Watch">
      <arg type="s" direction="out" name="appId"/>
      <arg type="s" direction="out" name="windowClass"/>
    </method>
  </interface>
</node>`;

class FocusedWindow {
    enable() {
        this._listener = null;
        this._recorderOwner = null;
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, '/app/lumack/FocusedWindow');
        this._recorderWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, RECORDER,
            Gio.BusNameWatcherFlags.NONE,
            (connection, name, owner) => this._recorderOwnedBy(owner),
            () => this._recorderOwnedBy(null));
        this._last = null;
        this._focusChanged = global.display.connect('notify::focus-window', () => this._announce());
        this._overviewShowing = Main.overview.connect('showing', () => this._announce());
        this._overviewHidden = Main.overview.connect('hidden', () => this._announce());
    }

    disable() {
        Main.overview.disconnect(this._overviewShowing);
        Main.overview.disconnect(this._overviewHidden);
        global.display.disconnect(this._focusChanged);
        Gio.bus_unwatch_name(this._recorderWatch);
        this._exported.unexport();
        this._exported = null;
        this._listener = null;
    }

    _recorderOwnedBy(owner) {
        this._recorderOwner = owner;
        if (this._listener !== owner)
            this._listener = null;
    }

    _current() {
        const window = global.display.focus_window;
        if (!window || Main.overview.visible)
            return ['', ''];
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        const appId = app && !app.is_window_backed() ? app.get_id() : (window.get_gtk_application_id() || '');
        return [appId || '', window.get_wm_class() || ''];
    }

    // The caller's name is checked against the bus's own answer, not against the name watch, which
    // may not have heard of a recorder that just took the name.
    WatchAsync(parameters, invocation) {
        const sender = invocation.get_sender();
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetNameOwner', new GLib.Variant('(s)', [RECORDER]), new GLib.VariantType('(s)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let owner = null;
                try {
                    [owner] = connection.call_finish(result).deepUnpack();
                } catch (e) {
                    owner = null;
                }
                if (owner === null || owner !== sender) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                        `only the owner of ${RECORDER} may watch the focus`);
                    return;
                }
                this._recorderOwner = owner;
                this._listener = sender;
                this._last = this._current();
                invocation.return_value(new GLib.Variant('(ss)', this._last));
            });
    }

    _announce() {
        const current = this._current();
        if (!this._listener || (this._last && current[0] === this._last[0] && current[1] === this._last[1]))
            return;
        this._last = current;
        Gio.DBus.session.call(this._listener, '/app/lumack/FocusReport', 'app.lumack.FocusReport',
            'ActiveWindowChanged', new GLib.Variant('(ss)', current), null, Gio.DBusCallFlags.NO_AUTO_START, 5000,
            null, (connection, result) => {
                try {
                    connection.call_finish(result);
                } catch (e) {
                    // A recorder that is gone loses the name, and with it its place as the listener.
                }
            });
    }
}

function init() {
    return new FocusedWindow();
}
