// Exports the focused window's application on the session bus for the Lumack recorder:
// app.lumack.FocusedWindow at /app/lumack/FocusedWindow on the shell's own connection
// (org.gnome.Shell). Get() answers (app id, window class); Changed carries the same at each
// focus change. The app id is the desktop-file id of the window's application when the shell
// knows one ("org.gnome.Nautilus.desktop"), else the window's GTK application id, else "".
const { Gio, GLib, Shell } = imports.gi;

const INTERFACE = `
<node>
  <interface name="app.lumack.FocusedWindow">
    <method name="Get">
      <arg type="s" direction="out" name="appId"/>
      <arg type="s" direction="out" name="windowClass"/>
    </method>
    <signal name="Changed">
      <arg type="s" name="appId"/>
      <arg type="s" name="windowClass"/>
    </signal>
  </interface>
</node>`;

class FocusedWindow {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, '/app/lumack/FocusedWindow');
        this._focusChanged = global.display.connect('notify::focus-window', () => this._announce());
    }

    disable() {
        global.display.disconnect(this._focusChanged);
        this._exported.unexport();
        this._exported = null;
    }

    _current() {
        const window = global.display.focus_window;
        if (!window)
            return ['', ''];
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        const appId = app && !app.is_window_backed() ? app.get_id() : (window.get_gtk_application_id() || '');
        return [appId || '', window.get_wm_class() || ''];
    }

    Get() {
        return this._current();
    }

    _announce() {
        this._exported.emit_signal('Changed', new GLib.Variant('(ss)', this._current()));
    }
}

function init() {
    return new FocusedWindow();
}
