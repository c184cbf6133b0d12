"""The hosted app's notifications reach the desktop's notification server.

A recording org.freedesktop.Notifications server on the private session bus
sees every Notify call the shell makes. The hosted page constructs
Notifications (and calls the bridge directly where the page interface would
hide the answer): each one arrives once with its summary and body, from
"Corvella", silent unless a known sound name is given; markup characters in the
body are escaped; bad options are refused with the exact message and never
reach the server; the service's other operations are refused to the hosted app;
the page-side permission reads "denied" until requestPermission(); 200
notifications in a burst all arrive while the page keeps answering; and the
server's ActionInvoked "default" brings the hidden window back."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tray"))
sys.path.insert(0, os.path.join(HERE, "..", "bridge"))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

import _bridge  # noqa: E402
from _notify_server import NotifyServer  # noqa: E402
from tray_env import TrayShell  # noqa: E402

IDENTIFIER = "com.tarnwick.corvella"
INVALID = "invalid args `options` for command `notify`: "
BURST = 200

# (summary, sound given, sound-name hint expected or None for silent)
SOUNDS = [
    ("Standup", None, None),
    ("Chime", "Default", "message-new-instant"),
    ("Quiet", "default", None),
    ("Mail", "Mail", "message-new-email"),
    ("Chat", "IM", "message-new-instant"),
    ("Alarm", "Alarm3", "alarm-clock-elapsed"),
    ("Ring", "Call10", "phone-incoming-call"),
    ("Unknown", "Alarm11", None),
]

PAGE = _bridge.page(r"""
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
var r = {};
r.permissionAtLoad = Notification.permission;
r.replaced = String(Notification).indexOf('[native code]') === -1;
try { Notification.permission = 'granted'; r.assign = 'no error'; } catch (e) { r.assign = String(e && e.message); }
r.afterAssign = Notification.permission;
report('loaded', {token: token}).then(function () {
  var opts = {body: 'in 5 min'};
  var n = new Notification('Standup', opts);
  r.frozen = Object.isFrozen(opts);
  r.optsTitle = opts.title;
  r.instanceKeys = Object.keys(n);
  r.isInstance = n instanceof Notification;
  SOUNDS.slice(1).forEach(function (s) {
    new Notification(s[0], {body: 'sound ' + s[1], sound: s[1]});
  });
  // The same options object again: it is frozen now, and the second one keeps its title.
  new Notification('Standup again', opts);
  r.optsTitleAfterReuse = opts.title;
  new Notification('<b>Bold</b> & co', {body: '<i>x</i> & y < z'});
  new Notification('Grouped', {body: 'page interface', groupSummary: 'yes'});
  var b = window.__CORVELLA__;
  b.notification.sendNotification('Via helper');
  b.notification.sendNotification({title: 'Via helper object', body: 'obj'});
  return Promise.all([
    bridgeCall('plugin:notification|notify', {options: {title: 'Grouped direct', groupSummary: 'yes'}}),
    bridgeCall('plugin:notification|notify', {options: {body: 'untitled'}}),
    bridgeCall('plugin:notification|notify', {}),
    bridgeCall('plugin:notification|cancel', {notifications: [1]}),
    b.notification.cancel([1]).then(function (v) { return 'resolved:' + v; }, function (e) { return 'rejected:' + e; }),
    b.notification.pending().then(function (v) { return 'resolved:' + v; }, function (e) { return 'rejected:' + e; }),
    b.notification.isPermissionGranted()
  ]);
}).then(function (results) {
  r.direct = results.slice(0, 4);
  r.helperCancel = results[4];
  r.helperPending = results[5];
  r.grantedBefore = results[6];
  return Notification.requestPermission();
}).then(function (answer) {
  r.requested = answer;
  r.permissionAfter = Notification.permission;
  return window.__CORVELLA__.notification.isPermissionGranted();
}).then(function (granted) {
  r.grantedAfter = granted;
  return report('steps', r);
}).then(function () {
  var t0 = performance.now();
  for (var i = 0; i < BURST; i++) new Notification('Burst ' + i, {body: String(i)});
  var loopMs = performance.now() - t0;
  return bridgeCall('plugin:notification|is_permission_granted', {}).then(function (call) {
    var callMs = performance.now() - t0;
    return new Promise(function (resolve) {
      setTimeout(function () { resolve({loopMs: loopMs, callMs: callMs, call: call, timerMs: performance.now() - t0}); }, 0);
    });
  });
}).then(function (burst) { return report('burst', burst); });
""".replace("SOUNDS", _bridge.js([[s, g] for s, g, _ in SOUNDS])).replace("BURST", str(BURST)), title="Corvella")


def data(t, kind):
    got = t.reports(kind)
    return got[-1] if got else None


def run(h):
    server = NotifyServer(h.x.bus_address)
    t = TrayShell(h, watcher=False, page=PAGE)
    try:
        steps = h.fixture.wait_report("steps", 60, "the page's notification steps").body["data"]
        log(f"page: {steps}")
        check(steps["replaced"], "the page's Notification is still the browser's own")
        check(steps["permissionAtLoad"] == "denied", f"permission at load: {steps['permissionAtLoad']!r}")
        check(steps["assign"] == "Readonly property", f"assigning permission gave {steps['assign']!r}")
        check(steps["afterAssign"] == "denied", f"assigning changed permission to {steps['afterAssign']!r}")
        check(steps["frozen"] and steps["optsTitle"] == "Standup",
              f"options object: frozen={steps['frozen']}, title={steps['optsTitle']!r}")
        check(steps["instanceKeys"] == [] and steps["isInstance"], f"the notification object: {steps}")
        check(steps["optsTitleAfterReuse"] == "Standup", "a frozen options object was changed")
        check(steps["grantedBefore"] is False, f"isPermissionGranted() before asking: {steps['grantedBefore']!r}")
        check(steps["requested"] == "granted" and steps["permissionAfter"] == "granted" and steps["grantedAfter"] is True,
              f"after requestPermission(): {steps['requested']!r}, {steps['permissionAfter']!r}, {steps['grantedAfter']!r}")

        grouped, untitled, no_options, cancel = steps["direct"]
        check(grouped == {"cmd": "plugin:notification|notify", "state": "rejected",
                          "message": INVALID + 'invalid type: string "yes", expected a boolean'},
              f"groupSummary \"yes\": {grouped}")
        check(untitled["state"] == "resolved" and untitled["value"] is None, f"untitled notify: {untitled}")
        check(no_options.get("message") == "command notify missing required key options", f"no options: {no_options}")
        acl = "Command plugin:notification|cancel not allowed by ACL"
        check(cancel.get("message") == acl, f"cancel from the hosted app: {cancel}")
        check(steps["helperCancel"] == "rejected:" + acl, f"notification.cancel(): {steps['helperCancel']}")
        check(steps["helperPending"] == "rejected:Command plugin:notification|get_pending not allowed by ACL",
              f"notification.pending(): {steps['helperPending']}")

        burst = h.fixture.wait_report("burst", 60, "the page to answer after the burst").body["data"]
        log(f"burst: {burst}")
        check(burst["call"]["state"] == "resolved" and burst["call"]["value"] is True,
              f"a bridge call right after the burst: {burst['call']}")
        # A generous bar against a page that froze, not a speed measurement.
        check(burst["timerMs"] < 10000, f"the page took {burst['timerMs']:.0f} ms to answer after the burst")

        expected = [s for s, _, _ in SOUNDS] + ["Standup again", "<b>Bold</b> & co", "Via helper",
                                                "Via helper object", "Corvella"]
        expected += [f"Burst {i}" for i in range(BURST)]
        server.wait_count(len(expected), 60, "every notification the page sent")
        wait_for(lambda: all(server.where(s) for s in expected), 30, "every expected summary")
        calls = server.notifications()
        summaries = sorted(c["summary"] for c in calls)
        check(summaries == sorted(expected), "the server's summaries differ:\n  unexpected: "
              f"{sorted(set(summaries) - set(expected))}\n  missing: {sorted(set(expected) - set(summaries))}\n"
              f"  repeated: {sorted(s for s in set(summaries) if summaries.count(s) > 1)}")

        for c in calls:
            check(c["app_name"] == "Corvella", f"{c['summary']!r} came from app {c['app_name']!r}")
            check(c["app_icon"] == IDENTIFIER, f"{c['summary']!r} has icon {c['app_icon']!r}")
            check(c["hints"].get("desktop-entry") == IDENTIFIER, f"{c['summary']!r} hints: {c['hints']}")
            check("default" in c["actions"][::2], f"{c['summary']!r} has no default action: {c['actions']}")
            check(c["replaces_id"] == 0, f"{c['summary']!r} replaces {c['replaces_id']}")

        standup = server.where("Standup")
        check(len(standup) == 1 and standup[0]["body"] == "in 5 min", f"Standup: {standup}")
        for summary, given, hint in SOUNDS:
            c = server.where(summary)[0]
            hints = c["hints"]
            if hint is None:
                check(hints.get("suppress-sound") is True and "sound-name" not in hints,
                      f"{summary!r} (sound {given!r}) is not silent: {hints}")
            else:
                check(hints.get("sound-name") == hint and "suppress-sound" not in hints,
                      f"{summary!r} (sound {given!r}) should play {hint!r}: {hints}")
        bold = server.where("<b>Bold</b> & co")[0]
        check(bold["body"] == "&lt;i&gt;x&lt;/i&gt; &amp; y &lt; z", f"markup in the body was not escaped: {bold['body']!r}")
        check(server.where("Corvella")[0]["body"] == "untitled", "the untitled notification")
        check(server.where("Via helper object")[0]["body"] == "obj", "sendNotification with an object")
        bodies = {c["summary"]: c["body"] for c in calls if c["summary"].startswith("Burst ")}
        check(all(bodies[f"Burst {i}"] == str(i) for i in range(BURST)), "burst bodies do not match their titles")

        # A click on the notification brings the hidden window back.
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        server.invoke_action(standup[0]["id"], "dismiss-not-ours")
        t.stays_hidden(1.5, "an action the shell did not offer")
        server.invoke_action(standup[0]["id"], "default")
        t.wait_shown("the notification's default action")
        t.same_page("after the click on the notification")
        check(len(server.notifications()) == len(expected), "notifications arrived that the page did not send")
    finally:
        t.close()
        server.close()
