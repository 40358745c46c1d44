#!/usr/bin/python3
"""Sets Quillet's device clock back and forth (the libfaketime file it reads)
and reads the tray panel over AT-SPI: each code against oathtool's at the time
reference's (the true) time, and the drift banner. Run by clock_jumps.sh,
which starts the program with its clock 45 s slow.

  clock_jumps.py FAKETIME_FILE REQUEST_LOG

Prints no secret and no code."""
import os
import re
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
sys.path.insert(0, os.path.join(here, "..", "app"))
import a11y  # noqa: E402
from a11y import walk  # noqa: E402
from read_panels import click_tray_icon, panel, xdotool  # noqa: E402
from read_window import CODE, expected, seeded  # noqa: E402

ACCOUNTS = {seeded(i)["issuer"]: seeded(i) for i in range(6)}
BANNER = re.compile(r"^Clock is ([0-9]+)s (fast|slow) \u2014 codes (auto-corrected|not corrected)$")


def fail(message):
    print("clock_jumps: " + message, file=sys.stderr)
    sys.exit(1)


def until(condition, what, seen=None):
    # Generous: the steps wait on the program, AT-SPI and the reference at once.
    try:
        return a11y.until(condition, 90, what=what, seen=seen)
    except a11y.A11yError as e:
        fail(str(e))


def set_clock(change):
    """The device clock from now on: the true time plus `change` seconds."""
    # Written beside the file and moved over it: libfaketime never reads half.
    with open(sys.argv[1] + ".new", "w") as offset:
        offset.write("%+d\n" % change)
    os.replace(sys.argv[1] + ".new", sys.argv[1])


def requests():
    with open(sys.argv[2]) as log:
        return len(log.read().split())


def banner(window):
    """(seconds, "fast"/"slow", corrected) of the banner shown, or None."""
    for element in walk(window):
        match = BANNER.match(a11y.name_of(element))
        if match and a11y.showing(element):
            return int(match.group(1)), match.group(2), match.group(3) == "auto-corrected"
    return None


def banner_is(window, seconds, way, corrected):
    """The banner says so (the header's whole seconds: one either way)."""
    shown = banner(window)
    if seconds is None:
        return shown is None
    return (shown is not None and abs(shown[0] - seconds) <= 1 and shown[1] == way
            and shown[2] == corrected)


def read_codes(window):
    read = {}
    for element in walk(window):
        if a11y.role_of(element) != "push button" or ": " not in a11y.name_of(element):
            continue
        codes = [a11y.name_of(e) for e in walk(element)
                 if a11y.role_of(e) == "label" and CODE.match(a11y.name_of(e))]
        read[a11y.name_of(element).split(": ")[0]] = codes[0].replace(" ", "") if codes else None
    return read


def wrong_codes(window, skew):
    """The issuers whose code differs from oathtool's at the true time plus
    `skew`, read away from the end of a period; None while rows are missing."""
    until(lambda: 3 <= (time.time() + skew) % 30 <= 22, "the middle of a period")
    before = time.time() + skew
    read = read_codes(window)
    after = time.time() + skew
    if set(read) != set(ACCOUNTS):
        return None
    return [issuer for issuer, code in read.items()
            if code not in (expected(ACCOUNTS[issuer], before),
                            expected(ACCOUNTS[issuer], after))]


def codes_are(window, skew, what):
    """Every code the panel shows is oathtool's at the true time plus `skew`:
    once the panel has drawn its next second (the rows take the time of the
    clock's tick), and read once more."""
    problem = ["not read yet"]

    def right():
        wrong = wrong_codes(window, skew)
        problem[0] = "the rows are not all there" if wrong is None else \
            "the codes of %s differ from oathtool's" % ", ".join(wrong)
        return wrong == []
    until(right, "%s: the codes" % what, lambda: problem[0])
    if not right():
        fail("%s: %s" % (what, problem[0]))
    print("clock_jumps: %s: %d codes, each oathtool's" % (what, len(ACCOUNTS)))


def open_panel():
    click_tray_icon()
    return until(panel, "the tray's panel")


def close_panel():
    xdotool("key", "Escape")
    until(lambda: panel() is None, "Escape to close the panel")
    time.sleep(0.4)  # the icon's guard against the click that closed it


def shows(window, what, seconds, way=None, corrected=None):
    until(lambda: banner_is(window, seconds, way, corrected), what,
          lambda: "the banner reads %s" % (banner(window),))


def main():
    a11y.watchdog(540, "the clock test")
    # The program measures when its window first shows: 45 s slow, corrected.
    until(lambda: requests() >= 1, "a first measurement")
    window = open_panel()
    shows(window, "the banner of a clock 45 s slow", 45, "slow", True)
    codes_are(window, 0, "45 s slow, corrected")

    # Set right while the panel is open: the correction measured before no
    # longer applies, nor does the banner show what it measured.
    set_clock(0)
    shows(window, "the banner to go once the clock is set right", None)
    codes_are(window, 0, "set right")
    # Shown again, measured again at once (the two minutes have not passed).
    measured = requests()
    close_panel()
    window = open_panel()
    until(lambda: requests() > measured, "a measurement of the clock set right")
    codes_are(window, 0, "set right and measured")
    if banner(window) is not None:
        fail("a clock set right shows the banner %s" % (banner(window),))

    # Set back an hour: measured again at the next showing, and corrected.
    close_panel()
    set_clock(-3600)
    measured = requests()
    window = open_panel()
    until(lambda: requests() > measured, "a measurement of the clock set back")
    shows(window, "the banner of a clock an hour slow", 3600, "slow", True)
    codes_are(window, 0, "an hour slow, corrected")

    # Two days ahead: too far to be trusted, and the banner says codes are
    # not corrected; they follow the device clock.
    close_panel()
    set_clock(2 * 86400)
    measured = requests()
    window = open_panel()
    until(lambda: requests() > measured, "a measurement of the clock two days ahead")
    shows(window, "the banner of a clock two days fast", 2 * 86400, "fast", False)
    codes_are(window, 2 * 86400, "two days fast, not corrected")

    # And back to the true time while the panel is open.
    set_clock(0)
    shows(window, "the banner to go once the clock is set back right", None)
    codes_are(window, 0, "set back right")
    close_panel()
    print("clock_jumps: the codes follow the reference's time and the banner says what is true")


if __name__ == "__main__":
    main()
