"""What a screen reader finds of the running program, through the desktop's accessibility bus
(AT-SPI), as a screen reader user meets it: the banner announced as it appears, opened and
dismissed by its actions, the control panel opened again by a second start, each window read
once and in order, About pressed and read, and the next reminder heard.

usage: a11y_listener.py first|late|box PROGRAM [ARGS...]
       a11y_listener.py found|heard
  first  the accessibility bus and this listener are up before the program starts;
  late   the program starts first; the bus comes up a second later, and this listener once the
         program has linked up with it;
  box    as first, with settings that make an error box come up at start-up: it is heard, with
         its message, and does not take the focus;
  found  the program runs already: it is found, with its banner;
  heard  the program runs already, and the accessibility bus has been started again since it
         was found: it is found again, its banner with its actions, and the next banner heard.
The program is started here, with this environment, in the first two.
Prints one line a check; exits 1 at the first that fails.
"""
import os
import subprocess
import sys
import time

# What each window must expose: (window, control, role, description, labelled by, key). A
# frame is a "panel": what Qt makes of a grouping.
# The window's own row has no control; a control is found by its name.
EXPOSED = [
    ("Brimlet - Control Panel", None, "dialog", "", None, None),
    ("Brimlet - Control Panel", "Select Delay", "panel", "", None, None),
    ("Brimlet - Control Panel", "15 mins", "radio button", "", "Select Delay", "Alt+S"),
    ("Brimlet - Control Panel", "30 mins", "radio button", "", "Select Delay", "Alt+S"),
    ("Brimlet - Control Panel", "90 mins", "radio button", "", "Select Delay", "Alt+S"),
    ("Brimlet - Control Panel", "Sound", "panel", "", None, None),
    ("Brimlet - Control Panel", "On", "radio button", "", "Sound", "Alt+O"),
    ("Brimlet - Control Panel", "Off", "radio button", "", "Sound", "Alt+O"),
    ("Brimlet - Control Panel", "Apply", "push button", "Apply and continue ...", None, "Alt+A"),
    ("Brimlet - Control Panel", "Close", "push button", "Exit Program", None, "Alt+C"),
    ("Brimlet - Control Panel", "About", "push button", "", None, "Alt+B"),
    ("About Brimlet", None, "dialog", "", None, None),  # its text is its labels': ABOUT_TEXT
    ("About Brimlet", "Brimlet Now!", "heading", "", None, None),
    ("About Brimlet", "OK", "push button", "", None, "Alt+O"),
]
# The control panel's tree, read in this order: each frame with what it holds.
PANEL_TREE = [
    "", ["Select Delay", ["15 mins", "30 mins", "45 mins", "60 mins", "90 mins"]], "Close", "Apply",
    ["", [["Sound", ["On", "Off"]]]], "Click Apply Button to Allow Program to Continue.", "About",
    "Ver.1.2       Quorwick-Software         www.quorwick.example",
]
BANNER_ACTIONS = ["open the control panel", "dismiss"]
# About's text, in the order it is drawn: the heading, then the paragraphs top to bottom.
ABOUT_TEXT = [
    "Brimlet Now!",
    "Why?",
    "Everyone knows that they should drink more water, but never get around to it. Our bodies need water to "
    "remain healthy. It has been recognised that each person should drink about two litres (about four pints) "
    "of good quality water each day.",
    "Adjust the Delay value to suit your requirements. The time selected  will the time  between screen "
    "displays of the Brimlet Now! popup.",
    "Click Apply to set your required time. If you click Close, the program will stop running.",
    "Keep Brimlet running and keep drinking! More from www.quorwick.example",
]


class Failed(Exception):
    pass


def fail(what):
    print(f"FAIL: {what}", flush=True)
    raise Failed(what)


def check(what, actual, expected=True):
    if actual != expected:
        fail(f"{what}: found {actual!r}")
    print(f"ok: {what}", flush=True)


mode, command = sys.argv[1], sys.argv[2:]
program = None
running = mode in ("found", "heard")  # the program runs already
if mode == "late":
    program = subprocess.Popen(command)
    time.sleep(1)

import pyatspi  # noqa: E402  (in the late case, the accessibility bus comes up only now)
from gi.repository import GLib  # noqa: E402

announced = []  # (seconds since the start, name) of each notification that appeared
alerts = []  # the notifications that appeared: (name, description, focused)


def on_showing(event):
    if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
        announced.append((time.monotonic() - started, event.source.name))
        alerts.append((event.source.name, event.source.description,
                       event.source.getState().contains(pyatspi.STATE_FOCUSED)))


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "brimlet":
            return app
    return None


if mode == "late":
    # The screen reader starts once the program has found the bus: one that registers in the
    # very moment the program links up can go unheard (Qt asks the registry who listens, then
    # subscribes to news of more listeners, and one coming in between is missed).
    deadline = time.monotonic() + 10
    while application() is None:
        if time.monotonic() > deadline:
            print("FAIL: the program never linked up with the accessibility bus that came after it", flush=True)
            program.terminate()
            sys.exit(1)
        time.sleep(0.05)
    print("ok: the program links up with the accessibility bus that came after it", flush=True)
pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
started = time.monotonic()
if program is None and not running:
    program = subprocess.Popen(command)


def window(name):
    app = application()
    for win in app or []:
        if win is not None and win.name == name and win.getState().contains(pyatspi.STATE_SHOWING):
            return win
    return None


def descendants(accessible):
    for child in accessible:
        yield child
        yield from descendants(child)


def key(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return None
    for i in range(action.nActions):
        if action.getName(i).lower() == "press":
            return action.getKeyBinding(i) or None
    return None


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return None


def actions(accessible):
    action = accessible.queryAction()
    return [action.getName(i) for i in range(action.nActions)]


def act(accessible, name):
    action = accessible.queryAction()
    action.doAction([n.lower() for n in actions(accessible)].index(name))


def press(accessible):
    act(accessible, "press")


def tree(accessible):
    """The names below it, a frame's as [name, [what it holds]]."""
    return [[child.name, tree(child)] if child.childCount else child.name for child in accessible]


def scenario():
    """Steps of the user's session; each yield lets the listener take its events."""
    def wait_for(what, condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                fail(what)
            yield
        print(f"ok: {what}", flush=True)

    def banners():
        return [name for _, name in announced]

    if running:
        again = " again" if mode == "heard" else ""
        yield from wait_for(f"a screen reader finds the program{again}", lambda: application() is not None, 10)
        if mode == "heard":
            yield from wait_for("and hears the next banner", lambda: "Brimlet Now !" in banners(), 25)
        yield from wait_for("its banner is a window of the program", lambda: window("Brimlet Now !"), 5)
        check("which offers its actions", actions(window("Brimlet Now !"))[:2], BANNER_ACTIONS)
        return
    if mode == "box":
        box = ("Brimlet", "Invalid data type for 'Delay'", False)
        yield from wait_for("an error box at start-up is heard, with its message, without the focus",
                            lambda: box in alerts, 10)
        return
    if mode == "first":
        yield from wait_for("the banner at start-up is announced as a notification named \"Brimlet Now !\"",
                            lambda: banners() == ["Brimlet Now !"], 10)
    else:
        yield from wait_for("a screen reader started after the program hears the next banner",
                            lambda: "Brimlet Now !" in banners(), 25)
        return

    exposed = {}  # window name -> {control name -> accessible}
    yield from wait_for("the banner is a window of the program", lambda: window("Brimlet Now !"), 5)
    banner = window("Brimlet Now !")
    check("the banner is a notification", banner.getRoleName(), "notification")
    check("described as 'Click to change timing...'", banner.description, "Click to change timing...")
    check("and offers its actions", actions(banner)[:2], BANNER_ACTIONS)
    act(banner, "open the control panel")
    yield from wait_for("its action \"open the control panel\" opens the control panel",
                        lambda: window("Brimlet - Control Panel"), 5)
    act(banner, "dismiss")
    yield from wait_for("its action \"dismiss\" hides it and the control panel",
                        lambda: window("Brimlet Now !") is None and window("Brimlet - Control Panel") is None, 5)
    check("a second start ends with exit code 0", subprocess.run(command).returncode, 0)
    yield from wait_for("and opens the running one's control panel", lambda: window("Brimlet - Control Panel"), 5)
    panel = window("Brimlet - Control Panel")
    about_button = next(c for c in descendants(panel) if c.name == "About")
    press(about_button)
    yield from wait_for("About pressed by its action opens About", lambda: window("About Brimlet"), 5)

    for name in ("Brimlet - Control Panel", "About Brimlet"):
        win = window(name)
        exposed[name] = {None: win, **{c.name: c for c in descendants(win) if c.name}}
    for win, control, role, description, group, shortcut in EXPOSED:
        accessible = exposed[win].get(control)
        what = f"{win} / {control or 'the window'}"
        check(f"{what} is there", accessible is not None)
        check(f"{what} is a {role}", accessible.getRoleName(), role)
        if description is not None:
            check(f"{what} is described as {description!r}", accessible.description, description)
        check(f"{what} is labelled by {group}", labelled_by(accessible), group)
        check(f"{what} has the key {shortcut}", key(accessible), shortcut)

    check("the control panel reads each group with its choices, then the buttons",
          tree(exposed["Brimlet - Control Panel"][None]), PANEL_TREE)
    about = exposed["About Brimlet"][None]
    texts = [c.name.rstrip() for c in descendants(about) if c.getRoleName() in ("label", "heading")]
    check("About reads its heading, then its paragraphs, in order", texts, ABOUT_TEXT)
    press(exposed["About Brimlet"]["OK"])
    yield from wait_for("OK, pressed, hides About", lambda: window("About Brimlet") is None, 5)

    yield from wait_for("the next reminder is announced too", lambda: banners() == ["Brimlet Now !"] * 2, 30)


steps = scenario()
status = 0


def step():
    global status
    try:
        next(steps)
        return True
    except StopIteration:
        pass
    except Failed:
        status = 1
    except Exception as error:  # noqa: BLE001  (the bus's errors too: any ends the run)
        print(f"FAIL: {error!r}", flush=True)
        status = 1
    pyatspi.Registry.stop()
    return False


GLib.timeout_add(50, step)
try:
    pyatspi.Registry.start()
finally:
    if program:
        program.terminate()
        program.wait()
sys.exit(status)
