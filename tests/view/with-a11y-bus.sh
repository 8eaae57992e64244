#!/bin/sh
# Runs a command in a D-Bus session of its own with the accessibility (AT-SPI) bus running,
# as on a desktop where a screen reader is active: only then does Qt send accessibility
# events. Usage: with-a11y-bus.sh COMMAND [ARG...]
if [ -z "$ZALVO_A11Y_SESSION" ]; then
    ZALVO_A11Y_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || launcher=/usr/lib/at-spi2-core/at-spi-bus-launcher
"$launcher" --launch-immediately &
bus=$!
trap 'kill $bus 2>/dev/null; wait $bus 2>/dev/null' EXIT
# The client finds the bus through the session: give the launcher a moment to register.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null \
        | grep -q 'boolean true' && break
    sleep 0.2
done
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
