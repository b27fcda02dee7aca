#!/usr/bin/python3
"""The road of a meeting as a screen-reader or keyboard user walks it, black box.

Starts the real application against the development service and a private sound server, on
the X display and session bus it is given (ctest runs it under xvfb-run and dbus-run-session),
with Qt's accessibility bridge always on. Then walks one table of steps (sign in, record,
stop, tick and send, the transcript and the summary, the speed, the settings' theme), each
checked by what the AT-SPI tree shows next. Two ways of acting over the same table:

  --mode atspi     every act is an AT-SPI action (DoAction) on the named object
  --mode keyboard  every act is X key events (xdotool): Tab to the object, then Space, Return,
                   arrows or a shortcut; the pointer is never used

Also checks that the live region announced "Идёт запись", "Сохраняется…" and "Готово"
(object:property-change:accessible-name and object:state-changed:showing of a notification).
Every process it starts is stopped at the end, whatever happens.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

STEP_TIMEOUT = 60.0


class RoadFailure(Exception):
    pass


# --- The tree -------------------------------------------------------------------------------

class Node:
    """One object of the tree as read at one moment."""

    def __init__(self, acc, role, name, description, states):
        self.acc = acc
        self.role = role
        self.name = name
        self.description = description
        self.states = states

    def has(self, state):
        return state in self.states

    def __repr__(self):
        return "%s «%s»%s" % (self.role, self.name, " (%s)" % self.description if self.description else "")


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def read(acc):
    try:
        states = set(acc.getState().getStates())
        return Node(acc, acc.getRoleName(), acc.name or "", acc.description or "", states)
    except Exception:  # an object that went away while it was read
        return None


def walk(acc, out, depth=0):
    node = read(acc)
    if node is None or depth > 60:
        return
    # Hidden parts (closed popups, other tabs) are not what the user sees.
    if depth > 1 and pyatspi.STATE_SHOWING not in node.states:
        return
    out.append(node)
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        # Events are read as they come, not after the walk: they carry no words, and the name
        # is read when the event is handled.
        pump()
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, out, depth + 1)


class App:
    def __init__(self, pid):
        self.pid = pid
        self.root = None

    def find_root(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def tree(self):
        pump()
        if self.root is None:
            self.root = self.find_root()
            if self.root is None:
                return []
        self.root.clear_cache()
        out = []
        walk(self.root, out)
        return out


def matches(node, role, name):
    if role and node.role != role:
        return False
    if isinstance(name, str):
        return node.name == name
    return bool(name.search(node.name))


def find(tree, role, name):
    for node in tree:
        if matches(node, role, name):
            return node
    return None


def describe(name):
    return name if isinstance(name, str) else "/%s/" % name.pattern


# --- Announcements and focus, from the bridge's events ----------------------------------------

class Events:
    def __init__(self):
        self.announced = []
        self.focused = None
        pyatspi.Registry.registerEventListener(
            self.on_event, "object:property-change:accessible-name", "object:state-changed:showing",
            "object:state-changed:focused")

    def on_event(self, event):
        try:
            role = event.source.getRole()
            name = event.source.name or ""
        except Exception:
            return
        if event.type.startswith("object:state-changed:focused"):
            if event.detail1:
                self.focused = event.source
            return
        if role == pyatspi.ROLE_NOTIFICATION and name:
            kind = "name" if "accessible-name" in event.type else "showing"
            self.announced.append((kind, name))

    def heard(self, text):
        return ("showing", text) in self.announced

    def close(self):
        pyatspi.Registry.deregisterEventListener(
            self.on_event, "object:property-change:accessible-name", "object:state-changed:showing",
            "object:state-changed:focused")


# --- Ways of acting --------------------------------------------------------------------------

def wait_for(what, condition, timeout=STEP_TIMEOUT, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise RoadFailure("timed out after %.0f s waiting for %s" % (timeout, what))
        pump()
        time.sleep(interval)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class AtspiActor:
    """Acts through the objects' AT-SPI actions."""

    name = "atspi"

    def __init__(self, app, events):
        self.app = app
        self.events = events

    def act(self, step):
        role, name = step["target"]
        self.press(wait_for("%s %s to act on" % (role, describe(name)), lambda: find(self.app.tree(), role, name)))

    @staticmethod
    def press(node):
        action = node.acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("Press", "Toggle", "press", "toggle", "click"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
        if names:
            action.doAction(0)
            return
        raise RoadFailure("%r has no action" % node)


class KeyboardActor:
    """Acts with key events alone: the focus is moved with Tab (or the arrows inside a menu)
    until the bridge reports the wanted object focused, then the step's key is pressed."""

    name = "keyboard"

    def __init__(self, app, events):
        self.app = app
        self.events = events

    def focus_window(self, title):
        ids = wait_for("a window named %s" % title, lambda: self.window_ids(title), timeout=30)
        xdotool("windowfocus", "--sync", ids[-1])

    @staticmethod
    def window_ids(title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                               capture_output=True, text=True)
        return found.stdout.split()

    def focused(self):
        """The focused object as it reads now: a button's name may change while it has the focus."""
        return read(self.events.focused) if self.events.focused is not None else None

    def focus_on(self, role, name, key, limit=80):
        for _ in range(limit):
            pump()
            focused = self.focused()
            if focused and matches(focused, role, name):
                return
            before = self.events.focused
            xdotool("key", key)
            # The bridge reports the new focus a moment later.
            end = time.monotonic() + 3
            while self.events.focused == before and time.monotonic() < end:
                pump()
                time.sleep(0.02)
        raise RoadFailure("%s never reached %s %s (last focus: %r)" % (key, role, describe(name), self.focused()))

    def act(self, step):
        keys = step.get("keys", {})
        if "window" in keys:
            self.focus_window(keys["window"])
        if "shortcut" in keys:
            xdotool("key", keys["shortcut"])
            return
        role, name = keys.get("focus", step["target"])
        self.focus_on(role, name, keys.get("move", "Tab"))
        xdotool("key", keys.get("press", "space"))


# --- The road --------------------------------------------------------------------------------

def steps():
    """Each step: what to act on, how the keyboard reaches it when not by Tab onto the target,
    and what the tree shows once it is done."""
    return [
        dict(name="sign in", target=("push button", "Войти через Telegram"),
             keys=dict(window="Kalvoro"),
             done=lambda t, e: find(t, "push button", "Записать")),
        dict(name="record", target=("push button", "Записать"),
             done=lambda t, e: find(t, "push button", re.compile(r"^Идёт запись, 00:0[3-9]")) and e.heard("Идёт запись")),
        # Space again on the record button, which kept the focus while the recording started.
        dict(name="stop", target=("push button", re.compile(r"^Идёт запись")),
             done=lambda t, e: find(t, "push button", "Записать") and e.heard("Сохраняется…")
             and find(t, "list item", re.compile("Только на компьютере"))),
        dict(name="tick the recording", target=("check box", re.compile(r"^Выбрать «")),
             done=lambda t, e: (find(t, "check box", re.compile(r"^Выбрать «")) or Node(None, "", "", "", set())).has(
                 pyatspi.STATE_CHECKED)),
        dict(name="send it", target=("push button", re.compile(r"^Транскрибировать")),
             done=lambda t, e: find(t, "list item", re.compile(r", Готово")) and e.heard("Готово")),
        dict(name="open the transcript", target=("page tab", "Транскрипт"),
             done=lambda t, e: find(t, "page tab", "Транскрипт").has(pyatspi.STATE_SELECTED)
             and find(t, "push button", re.compile(r"^Слушать с ")) and find(t, "label", "Собеседник")),
        dict(name="open the summary", target=("page tab", "Саммари"),
             done=lambda t, e: find(t, "page tab", "Саммари").has(pyatspi.STATE_SELECTED)
             and find(t, "push button", "Сделать саммари")),
        dict(name="ask for the summary", target=("push button", "Сделать саммари"),
             done=lambda t, e: not find(t, "push button", "Сделать саммари")
             and not find(t, None, re.compile(r"^Пишем саммари")) and find(t, None, re.compile(r"Собеседник|Разработчик"))),
        # A press takes the next speed.
        dict(name="play faster", target=("push button", "Скорость воспроизведения"),
             done=lambda t, e: find(t, "push button", "Скорость воспроизведения").description == "1.25×"),
        dict(name="play faster still", target=("push button", "Скорость воспроизведения"),
             done=lambda t, e: find(t, "push button", "Скорость воспроизведения").description == "1.5×"),
        dict(name="open the settings", target=("menu item", "Настройки…"),
             keys=dict(shortcut="ctrl+comma"),
             done=lambda t, e: find(t, "frame", "Настройки") and find(t, None, "Тёмная")),
        # The settings window takes the focus as it opens.
        dict(name="switch to the dark theme", target=(None, "Тёмная"),
             done=lambda t, e: (find(t, None, "Тёмная") or Node(None, "", "", "", set())).has(pyatspi.STATE_CHECKED)
             and not find(t, None, "Светлая").has(pyatspi.STATE_CHECKED)),
    ]


def open_settings_by_menu(app):
    """The settings through the window's menu: Файл, then Настройки…"""
    # The menu bar's items read as "menu bar" in Qt 6.4.
    menu = wait_for("the Файл menu", lambda: find(app.tree(), "menu bar", "Файл"))
    AtspiActor(app, None).press(menu)


def run_road(actor, app, events):
    started = time.monotonic()
    for step in steps():
        t0 = time.monotonic()
        try:
            if actor.name == "atspi" and step["name"] == "open the settings":
                open_settings_by_menu(app)
            actor.act(step)
            wait_for("what follows «%s»" % step["name"], lambda: step["done"](app.tree(), events))
        except Exception as error:
            tree = app.tree()
            shown = "\n".join("    %r %s" % (n, sorted(s.value_name[11:] for s in n.states if s in (
                pyatspi.STATE_CHECKED, pyatspi.STATE_SELECTED, pyatspi.STATE_FOCUSED)))
                for n in tree if n.name or n.role in ("push button", "check box", "page tab"))
            raise RoadFailure("step «%s» (%s): %s\n  announced: %s\n  the tree:\n%s" % (
                step["name"], actor.name, error, events.announced, shown)) from error
        print("ok %-28s %5.1f s" % (step["name"], time.monotonic() - t0), flush=True)
    print("road (%s) done in %.1f s" % (actor.name, time.monotonic() - started), flush=True)


# --- The processes ---------------------------------------------------------------------------

class Processes:
    def __init__(self, args):
        self.args = args
        self.scratch = tempfile.mkdtemp(prefix="kalvoro-road-")
        self.children = []
        self.pulse = os.path.join(self.scratch, "pulse")

    def spawn(self, command, **kwargs):
        child = subprocess.Popen(command, start_new_session=True, **kwargs)
        self.children.append(child)
        return child

    def pulse_script(self, *args):
        env = dict(os.environ, KALVORO_PULSE_SANDBOX=self.pulse)
        return subprocess.run(["bash", self.args.pulse_sandbox, *args], env=env, check=True,
                              capture_output=True, text=True).stdout

    def start(self):
        out = self.pulse_script("start")
        server = re.search(r"PULSE_SERVER=(\S+)", out).group(1)
        # Both sides of the call speak.
        self.pulse_script("tone", "micsink", "440")
        self.pulse_script("tone", "call", "660")

        service = self.spawn([self.args.devserver, "serve", "--listen", "127.0.0.1:0",
                              "--db", os.path.join(self.scratch, "service.sqlite3"),
                              "--data", os.path.join(self.scratch, "uploads"), "--step-seconds", "0.3",
                              "--auto-confirm", "--auto-approve", "--quiet"], stdout=subprocess.PIPE, text=True)
        line = service.stdout.readline().strip()
        if not line.startswith("listening "):
            raise RoadFailure("the development service did not start: %r" % line)
        url = line[len("listening "):]

        config = os.path.join(self.scratch, "config")
        os.makedirs(os.path.join(config, "Kalvoro"), mode=0o700)
        with open(os.path.join(config, "Kalvoro", "settings.json"), "w") as f:
            json.dump({"serverURL": url}, f)
        # The bot link goes nowhere: the service confirms the sign-in by itself.
        bin_dir = os.path.join(self.scratch, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\necho \"$@\" >> \"%s\"\n" % os.path.join(self.scratch, "opened"))
        os.chmod(opener, 0o755)
        runtime = os.path.join(self.scratch, "runtime")
        home = os.path.join(self.scratch, "home")
        for folder in (runtime, home):
            os.makedirs(folder, mode=0o700)
        desktop = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(self.scratch, "data"),
                       XDG_RUNTIME_DIR=runtime)
        self.start_keyring(desktop)
        env = dict(desktop, KALVORO_HOME=home,
                   PULSE_SERVER=server, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb",
                   LANG="ru_RU.UTF-8")
        env.pop("PULSE_COOKIE", None)
        return self.spawn([self.args.app], env=env)

    def start_keyring(self, env):
        """A keyring of the session's own, unlocked with a throw-away password, so the tokens are
        kept without a prompt and never in a real keyring."""
        keyring = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"kalvoro-road")
        keyring.stdin.close()

        def owned():
            reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], capture_output=True, text=True)
            return "boolean true" in reply.stdout

        wait_for("the keyring on the session bus", owned, timeout=30, interval=0.05)

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                try:
                    os.killpg(child.pid, signal.SIGTERM)
                    child.wait(10)
                except (subprocess.TimeoutExpired, ProcessLookupError):
                    try:
                        os.killpg(child.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    child.wait()
            for stream in (child.stdin, child.stdout):
                if stream and not stream.closed:
                    stream.close()
        try:
            self.pulse_script("stop")
        except Exception as error:
            print("the sound server did not stop cleanly: %s" % error, file=sys.stderr)
        shutil.rmtree(self.scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", choices=("atspi", "keyboard"), required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--pulse-sandbox", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("needs an X display and a private session bus (xvfb-run, dbus-run-session)", file=sys.stderr)
        return 2

    processes = Processes(args)
    events = None
    try:
        app_process = processes.start()
        app = App(app_process.pid)
        wait_for("the application on the accessibility bus",
                 lambda: app_process.poll() is None and find(app.tree(), "push button", "Войти через Telegram"),
                 timeout=60)
        events = Events()
        actor = AtspiActor(app, events) if args.mode == "atspi" else KeyboardActor(app, events)
        run_road(actor, app, events)
        return 0
    except RoadFailure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if events:
            events.close()
        processes.stop()


if __name__ == "__main__":
    sys.exit(main())
