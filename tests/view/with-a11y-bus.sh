#!/bin/sh
# Runs a command in a D-Bus session of its own with the accessibility (AT-SPI) bus running,
# as on a desktop where a screen reader is active: only then does Qt send accessibility
# events. Usage: with-a11y-bus.sh COMMAND [ARG...], on the X server (inside xvfb-run).
if [ -z "$ZALVO_A11Y_SESSION" ]; then
    ZALVO_A11Y_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
# The launcher puts the bus's socket in XDG_RUNTIME_DIR, or else at a fixed path in the home
# folder, where runs side by side would take each other's bus.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || launcher=/usr/lib/at-spi2-core/at-spi-bus-launcher
"$launcher" --launch-immediately &
bus=$!
trap 'kill $bus 2>/dev/null; wait $bus 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"' EXIT
# The client finds the bus through the session: give the launcher a moment to register.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null \
        | grep -q 'boolean true' && break
    sleep 0.2
done
# On an X desktop the bus's address is also on the root window, where Qt finds it at once;
# asked for on the session bus instead, Qt 5.15 can set up its bridge before the answer
# arrives, and then serves nothing on the bus.
if [ -n "${DISPLAY:-}" ]; then
    address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress | tr -d ' ')
    xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$address"
fi
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
