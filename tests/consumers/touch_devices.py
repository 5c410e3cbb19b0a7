import sys
import velkin

port = int(sys.argv[1]) if len(sys.argv) > 1 else 7550
with velkin.Session("127.0.0.1", port) as session:
    if not session.wait_connected(timeout=30):
        sys.exit("the touch service does not answer")
    print("library", velkin.library_version())
    for device in session.list_devices():
        print("device", device.device_id, device.name)
    for event in session.events(timeout=30):
        if isinstance(event, velkin.FrameEvent):
            print("frame with", len(event.frame.touches), "touches")
            break
