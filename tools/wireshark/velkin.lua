-- Velkin link dissector for Wireshark 4.0 and newer (Lua 5.2, `bit` library).
--
-- Shows every datagram of the UDP link between a Velkin client and the touch
-- service with its fields named, the application messages inside `Message`
-- datagrams and inside reassembled large messages (touch frames, device
-- records, state notifications, shortcut actions, requests by command name
-- and replies linked to their requests), and expert info for what the client
-- library would drop. docs/protocol.md describes the same formats.
--
-- Load it with `wireshark -X lua_script:tools/wireshark/velkin.lua` (or copy
-- it into the personal Lua plugins folder). Request/reply links that point
-- forward ("response in frame N") need two passes: `tshark -2`.
--
-- Registration: UDP port 7550 (preference "Service UDP port") and a heuristic
-- for every other UDP port, since the client's ports are chosen by the system.
--
-- Conversations are keyed by the client's IP address and the session id (and
-- the service's address and port): the hello leaves from the client's receive
-- port and everything else from its send port. Datagrams without a session id (welcome, re-hello request,
-- service bye) are mapped through the port that sent the hello.
--
-- Reassembly keeps the fragments of each large message in Lua tables keyed by
-- conversation, direction and message sequence, filled on the first pass.

local velkin = Proto("velkin", "Velkin link")
local bit = bit or bit32  -- `bit` in Wireshark's Lua 5.2

local FRAGMENT_PAYLOAD = 8177
local MAX_DATAGRAM = 8192
local HELLO_LENGTH = 136

-- ---------------------------------------------------------------------------
-- Value names
-- ---------------------------------------------------------------------------

local kind_names = {
  [0] = "Message", [1] = "Announce", [2] = "Bitmap", [3] = "Fragment",
  [4] = "Query", [5] = "Control", [6] = "Bye",
}

local app_kind_names = {
  [0x32] = "Touch frame", [0x33] = "Device state", [0x34] = "Device plugged in",
  [0x35] = "Device removed", [0x36] = "Request", [0x37] = "General reply",
  [0x38] = "(none)", [0x39] = "Reply to SetDeviceTouchSystemFile",
  [0x3A] = "Reply to SetDeviceScanPatternFile", [0x3B] = "Reply to GetDeviceProcess",
  [0x3C] = "Reply to InitDeviceSSP", [0x3D] = "(none)", [0x3E] = "(none)",
  [0x3F] = "Shortcut action",
}

-- id -> { name, reply kind byte, body layout }
local commands = {
  [1]  = { "GetDeviceList", 0x37, "none" },
  [2]  = { "GetDeviceInfo", 0x37, "device" },
  [3]  = { "GetDeviceState", 0x37, "device" },
  [4]  = { "GetDeviceSettingConfig", 0x37, "device" },
  [5]  = { "GetDeviceTouchConfig", 0x37, "device" },
  [6]  = { "GetDeviceCalibrationConfig", 0x37, "device" },
  [7]  = { "GetDeviceAdvanceConfig", 0x37, "device" },
  [8]  = { "GetDeviceFunctionConfig", 0x37, "device" },
  [20] = { "SetClientSettings", 0x37, "client" },
  [22] = { "SetDeviceSettingsConfig", 0x37, "block" },
  [24] = { "SetDeviceTouchConfig", 0x37, "block" },
  [25] = { "SetDeviceCalibrationConfig", 0x37, "block" },
  [26] = { "SetDeviceAdvanceConfig", 0x37, "block" },
  [27] = { "SetDeviceFunctionConfig", 0x37, "block" },
  [28] = { "DeviceCalibrationFineTuning", 0x37, "finetune" },
  [29] = { "RecoverTouchDeviceConfig", 0x37, "device" },
  [30] = { "ApplyTouchDeviceConfig", 0x37, "device" },
  [35] = { "StartTouchDevice", 0x37, "device" },
  [36] = { "StopTouchDevice", 0x37, "device" },
  [37] = { "PauseTouchDevice", 0x37, "device" },
  [38] = { "RestartTouchDevice", 0x37, "device" },
  [40] = { "StartTouchDeviceRecord", 0x37, "device" },
  [41] = { "CancelTouchDeviceRecord", 0x37, "device" },
  [42] = { "FinishTouchDeviceRecord", 0x37, "device" },
  [56] = { "GetDeviceStatusCode", 0x37, "statuscode" },
  [57] = { "SetDeviceTouchSystemFile", 0x39, "file" },
  [58] = { "SetDeviceScanPatternFile", 0x3A, "file" },
  [59] = { "GetDeviceProcess", 0x3B, "device" },
  [60] = { "InitDeviceSSP", 0x3C, "device" },
  [61] = { "GetDeviceHardwareDevConfig", 0x37, "device" },
  [62] = { "SetDeviceHardwareDevConfig", 0x37, "hardware" },
}

local command_names = {}
for id, c in pairs(commands) do command_names[id] = c[1] end

-- The run states and device error codes that velkin.h names (VelkinRunState,
-- VelkinDeviceError), in velkinctl's words; others show as their number.
local run_state_names = {
  [0] = "stop state", [1] = "stopped", [3] = "initialising", [5] = "paused",
}
local error_code_names = {
  [0] = "none", [1] = "open failed", [2] = "info not initialised",
  [3] = "data not initialised", [4] = "not supported", [7] = "data unstable",
}
local touch_state_names = { [0] = "landed", [1] = "moving", [2] = "lifted" }
local shortcut_names = { [1] = "ShortcutKeys", [2] = "ShortcutBroadcast" }
local block_names = {
  [22] = "setting block", [24] = "touch block", [25] = "calibration block",
  [26] = "advance block", [27] = "function block",
}

-- ---------------------------------------------------------------------------
-- Fields
-- ---------------------------------------------------------------------------

local F = {}
local function field(key, f) F[key] = f end

field("kind", ProtoField.uint8("velkin.kind", "Datagram kind", base.DEC, kind_names))
field("datagram", ProtoField.string("velkin.datagram", "Datagram"))
field("direction", ProtoField.string("velkin.direction", "Direction"))
field("session", ProtoField.uint8("velkin.session", "Session id"))
field("form", ProtoField.uint8("velkin.form", "Form"))
field("conversation", ProtoField.string("velkin.conversation", "Conversation"))

field("hello_fixed", ProtoField.bytes("velkin.hello.fixed", "Hello bytes 2..3"))
field("hello_reserved", ProtoField.uint8("velkin.hello.reserved", "Reserved"))
field("client_name", ProtoField.string("velkin.hello.client_name", "Client name"))
field("client_flag1", ProtoField.uint8("velkin.hello.flag1", "clientFlag1", base.HEX))
field("client_flag2", ProtoField.uint8("velkin.hello.flag2", "clientFlag2", base.HEX))
for i = 1, 4 do
  field("welcome" .. i, ProtoField.uint32("velkin.welcome.value" .. i, "ServiceInfo value " .. i))
end

field("msg_tag", ProtoField.uint8("velkin.msg.tag", "Tag"))
field("msg_seq", ProtoField.uint8("velkin.msg.seq", "Datagram sequence"))

field("lm_tag", ProtoField.uint8("velkin.lm.tag", "Tag"))
field("lm_seq", ProtoField.uint8("velkin.lm.seq", "Message sequence"))
field("lm_count", ProtoField.uint8("velkin.lm.count", "Fragment count"))
field("lm_received", ProtoField.uint8("velkin.lm.received", "Fragments received"))
field("lm_bitmap", ProtoField.bytes("velkin.lm.bitmap", "Bitmap"))
field("lm_missing", ProtoField.uint8("velkin.lm.missing", "Missing fragment"))
field("lm_index", ProtoField.uint8("velkin.lm.index", "Fragment index"))
field("lm_payload_len", ProtoField.uint16("velkin.lm.payload_length", "Fragment payload length"))
field("lm_payload", ProtoField.bytes("velkin.lm.payload", "Fragment payload"))
field("lm_retrans", ProtoField.bool("velkin.lm.retransmission", "Retransmission"))
field("lm_dup", ProtoField.framenum("velkin.lm.duplicate_of", "Duplicate of the fragment in frame",
  base.NONE, frametype.DUP_ACK))
field("lm_reassembled_in", ProtoField.framenum("velkin.lm.reassembled_in", "Reassembled in frame"))
field("lm_fragment_frame", ProtoField.framenum("velkin.lm.fragment_frame", "Fragment in frame"))
field("lm_announce_frame", ProtoField.framenum("velkin.lm.announce_frame", "Announced in frame"))
field("lm_length", ProtoField.uint32("velkin.lm.length", "Reassembled length"))
field("lm_data", ProtoField.bytes("velkin.lm.reassembled", "Reassembled message"))

field("app_kind", ProtoField.uint8("velkin.app.kind", "Application message kind", base.HEX, app_kind_names))
field("app_length", ProtoField.uint32("velkin.app.length", "Application message length"))
field("app_data", ProtoField.bytes("velkin.app.data", "Data"))

field("tf_device", ProtoField.uint32("velkin.frame.device", "Device id"))
field("tf_touches", ProtoField.uint8("velkin.frame.touch_count", "Touch records"))
field("tf_lists", ProtoField.uint8("velkin.frame.list_count", "Point lists"))
field("t_id", ProtoField.uint8("velkin.touch.id", "Touch id"))
field("t_state", ProtoField.uint8("velkin.touch.state", "Touch state", base.DEC, touch_state_names))
field("t_byte2", ProtoField.uint8("velkin.touch.byte2", "byte2"))
field("t_byte3", ProtoField.uint8("velkin.touch.byte3", "byte3"))
field("t_word", ProtoField.uint16("velkin.touch.word", "words[i]"))
field("t_value", ProtoField.int32("velkin.touch.value", "values[i]"))
field("pl_touch", ProtoField.uint8("velkin.points.touch", "Touch id"))
field("pl_count", ProtoField.int32("velkin.points.count", "Points"))
field("p_word1", ProtoField.uint16("velkin.point.word1", "words[0]"))
field("p_word2", ProtoField.uint16("velkin.point.word2", "words[1]"))
field("p_x", ProtoField.int32("velkin.point.x", "x"))
field("p_y", ProtoField.int32("velkin.point.y", "y"))

field("d_id", ProtoField.uint32("velkin.device.id", "Device id"))
field("d_serial", ProtoField.string("velkin.device.serial", "Serial number"))
field("d_code12", ProtoField.bytes("velkin.device.code12", "code12"))
field("d_value32a", ProtoField.uint32("velkin.device.value32a", "value32a"))
field("d_value8a", ProtoField.uint8("velkin.device.value8a", "value8a"))
field("d_values32", ProtoField.uint32("velkin.device.values32", "values32[i]"))
field("d_value16a", ProtoField.uint16("velkin.device.value16a", "value16a"))
field("d_value16b", ProtoField.uint16("velkin.device.value16b", "value16b"))
field("d_run_state", ProtoField.uint8("velkin.device.run_state", "Run state", base.DEC, run_state_names))
field("d_init_failed", ProtoField.uint8("velkin.device.init_failed", "Initialisation failed"))
field("d_error", ProtoField.uint32("velkin.device.error_code", "Error code", base.DEC, error_code_names))
field("d_name_length", ProtoField.int32("velkin.device.name_length", "Name length (UTF-16 units)"))
field("d_value8b", ProtoField.uint8("velkin.device.value8b", "value8b"))
field("d_value8c", ProtoField.uint8("velkin.device.value8c", "value8c"))
field("d_value8d", ProtoField.uint8("velkin.device.value8d", "value8d"))
field("d_value32b", ProtoField.uint32("velkin.device.value32b", "value32b"))
field("d_value32c", ProtoField.uint32("velkin.device.value32c", "value32c"))
field("d_name", ProtoField.string("velkin.device.name", "Name"))

field("s_device", ProtoField.uint32("velkin.state.device", "Device id"))
field("s_value", ProtoField.uint16("velkin.state.value", "stateValue"))
field("s_run_state", ProtoField.uint8("velkin.state.run_state", "Run state", base.DEC, run_state_names))
field("s_flag", ProtoField.uint8("velkin.state.flag", "stateFlag"))
field("s_code", ProtoField.uint32("velkin.state.code", "stateCode"))

field("sc_subkind", ProtoField.uint8("velkin.shortcut.subkind", "Sub-kind", base.DEC, shortcut_names))
field("sc_broadcast", ProtoField.uint32("velkin.shortcut.broadcast", "Broadcast value (wParam)"))
field("sc_modifier", ProtoField.int32("velkin.shortcut.modifier", "Modifier entry"))
field("sc_key", ProtoField.int32("velkin.shortcut.key", "Key entry"))

field("rq_command", ProtoField.uint8("velkin.request.command", "Command", base.DEC, command_names))
field("rq_status", ProtoField.int32("velkin.request.status", "Status"))
field("rq_body_length", ProtoField.int32("velkin.request.body_length", "Body length"))
field("rq_device", ProtoField.uint32("velkin.request.device", "Device id"))
field("rq_flag", ProtoField.uint8("velkin.request.flag", "Set flag"))
field("rq_block", ProtoField.bytes("velkin.request.block", "Configuration block"))
field("rq_params", ProtoField.bytes("velkin.request.parameters", "Fine-tuning parameters"))
field("rq_buffer_size", ProtoField.int32("velkin.request.buffer_size", "Buffer size"))
field("rq_file_size", ProtoField.uint32("velkin.request.file_size", "File size"))
field("rq_file", ProtoField.bytes("velkin.request.file", "File"))
field("rq_reserved", ProtoField.uint8("velkin.request.reserved", "Reserved"))
field("rq_client_name", ProtoField.string("velkin.request.client_name", "Client name"))
field("rq_flag1", ProtoField.uint8("velkin.request.flag1", "clientFlag1", base.HEX))
field("rq_flag2", ProtoField.uint8("velkin.request.flag2", "clientFlag2", base.HEX))
field("rq_extra", ProtoField.bytes("velkin.request.extra", "Unexpected bytes"))

field("rp_byte1", ProtoField.uint8("velkin.reply.byte1", "Byte 1"))
field("rp_status", ProtoField.int32("velkin.reply.status", "Status"))
field("rp_length", ProtoField.int32("velkin.reply.payload_length", "Payload length"))
field("rp_payload", ProtoField.bytes("velkin.reply.payload", "Payload"))
field("rp_command", ProtoField.uint8("velkin.reply.command", "Answers command", base.DEC, command_names))
field("rp_device_count", ProtoField.uint8("velkin.reply.device_count", "Device count"))
field("rp_process", ProtoField.uint8("velkin.reply.process", "Process value"))
field("rp_text_count", ProtoField.uint8("velkin.reply.text_units", "Text code units"))
field("rp_text", ProtoField.string("velkin.reply.text", "Text"))
field("rp_status_length", ProtoField.int32("velkin.reply.status_code_length", "Status-code block length"))
field("rp_status_bytes", ProtoField.bytes("velkin.reply.status_code", "Status-code bytes"))

field("response_in", ProtoField.framenum("velkin.response_in", "Response in frame", base.NONE, frametype.RESPONSE))
field("response_to", ProtoField.framenum("velkin.response_to", "Request in frame", base.NONE, frametype.REQUEST))
field("response_time", ProtoField.relative_time("velkin.response_time", "Time since request"))
field("link_rule", ProtoField.string("velkin.link_rule", "Matched"))

local fields_list = {}
for _, f in pairs(F) do fields_list[#fields_list + 1] = f end
velkin.fields = fields_list

-- ---------------------------------------------------------------------------
-- Expert info
-- ---------------------------------------------------------------------------

local E = {
  fragment_length = ProtoExpert.new("velkin.expert.fragment_length", "Fragment of the wrong length",
    expert.group.MALFORMED, expert.severity.ERROR),
  bitmap_length = ProtoExpert.new("velkin.expert.bitmap_length", "Bitmap length does not match its fragment count",
    expert.group.MALFORMED, expert.severity.ERROR),
  oversize = ProtoExpert.new("velkin.expert.oversize", "Datagram over 8192 bytes",
    expert.group.MALFORMED, expert.severity.ERROR),
  unknown_kind = ProtoExpert.new("velkin.expert.unknown_kind", "Unknown datagram kind",
    expert.group.MALFORMED, expert.severity.ERROR),
  bad_length = ProtoExpert.new("velkin.expert.bad_length", "Wrong length for this datagram or message",
    expert.group.MALFORMED, expert.severity.ERROR),
  malformed = ProtoExpert.new("velkin.expert.malformed", "Malformed application message",
    expert.group.MALFORMED, expert.severity.ERROR),
  old_sequence = ProtoExpert.new("velkin.expert.old_sequence", "Old datagram sequence",
    expert.group.SEQUENCE, expert.severity.WARN),
  retransmission = ProtoExpert.new("velkin.expert.retransmission", "Retransmission",
    expert.group.SEQUENCE, expert.severity.NOTE),
  duplicate = ProtoExpert.new("velkin.expert.duplicate", "Duplicate fragment",
    expert.group.SEQUENCE, expert.severity.NOTE),
  unmatched = ProtoExpert.new("velkin.expert.unmatched", "Reply without a matching request",
    expert.group.SEQUENCE, expert.severity.WARN),
  ignored = ProtoExpert.new("velkin.expert.ignored", "Ignored by the receiving side",
    expert.group.PROTOCOL, expert.severity.WARN),
}
velkin.experts = { E.fragment_length, E.bitmap_length, E.oversize, E.unknown_kind, E.bad_length, E.malformed,
  E.old_sequence, E.retransmission, E.duplicate, E.unmatched, E.ignored }

-- ---------------------------------------------------------------------------
-- Preferences and state
-- ---------------------------------------------------------------------------

velkin.prefs.port = Pref.uint("Service UDP port", 7550, "The UDP port on which the touch service listens")
velkin.prefs.max_points = Pref.uint("Points itemised per list", 100,
  "How many points of each point list are shown one by one (0: all); long trails make large trees")
velkin.prefs.heuristic = Pref.bool("Heuristic on other ports", true,
  "Recognise the link on any UDP port (the client's ports are chosen by the system)")

local registered_port = nil
local udp_port_table = DissectorTable.get("udp.port")

local function register_port()
  if registered_port ~= nil then udp_port_table:remove(registered_port, velkin) end
  registered_port = velkin.prefs.port
  if registered_port ~= 0 then udp_port_table:add(registered_port, velkin) end
end

function velkin.prefs_changed() register_port() end

-- Per-capture state, rebuilt on every first pass.
local state

local function reset_state()
  state = {
    services = {},      -- "addr:port" -> true: endpoints known to be the service
    hello_ports = {},   -- "client addr:port" -> session id of its latest hello
    frames = {},        -- frame number -> analysis of that frame (first pass)
    transfers = {},     -- "conv|dir|seq" -> the transfer being reassembled under that sequence
    announces = {},     -- "conv|dir" -> count of announces seen in that direction
    last_seq = {},      -- "conv" -> last datagram sequence of a Message from the service
    pending = {},       -- "conv|reply kind" -> list of requests waiting for a reply
    requests = {},      -- frame number -> request record
  }
end
reset_state()
velkin.init = reset_state

-- ---------------------------------------------------------------------------
-- Helpers
-- ---------------------------------------------------------------------------

local function endpoint(addr, port) return tostring(addr) .. ":" .. tostring(port) end

local function u8(tvb, o) return tvb(o, 1):uint() end
local function u16(tvb, o) return tvb(o, 2):le_uint() end
local function u32(tvb, o) return tvb(o, 4):le_uint() end
local function i32(tvb, o) return tvb(o, 4):le_int() end

-- UTF-16LE text of `units` code units from `o`, cut at the first zero unit.
local function utf16_text(tvb, o, units)
  local n = 0
  while n < units and u16(tvb, o + 2 * n) ~= 0 do n = n + 1 end
  if n == 0 then return "", 0 end
  return tvb(o, 2 * n):le_ustring(), n
end

local function nstime_between(later, earlier)
  local d = later - earlier
  if d < 0 then d = 0 end
  local secs = math.floor(d)
  local nsecs = math.floor((d - secs) * 1e9 + 0.5)
  if nsecs >= 1000000000 then secs, nsecs = secs + 1, nsecs - 1000000000 end
  return NSTime.new(secs, nsecs)
end

-- Whether the bytes look like a datagram of the link (used by the heuristic).
local function plausible(tvb)
  local len = tvb:len()
  if len < 2 or len > 65507 then return false end
  local kind = u8(tvb, 0)
  if kind == 0 then
    if len < 5 then return false end
    local app = u8(tvb, 4)
    return app >= 0x32 and app <= 0x3F
  elseif kind == 1 then
    return len == 5 and u8(tvb, 4) >= 1
  elseif kind == 2 then
    if len < 6 then return false end
    local count = u8(tvb, 5)
    return count >= 1 and len == 6 + math.floor((count + 7) / 8) and u8(tvb, 4) <= count
  elseif kind == 3 then
    return len >= 5 and len <= 4 + FRAGMENT_PAYLOAD
  elseif kind == 4 then
    return len == 4 and u8(tvb, 3) >= 1
  elseif kind == 5 then
    local form = u8(tvb, 1)
    if len == HELLO_LENGTH then return form == 0 and u8(tvb, 2) == 7 and u8(tvb, 3) == 1 end
    if len == 19 then return form == 0 and u8(tvb, 2) == 0 end
    if len == 3 then return form == 1 or form == 2 or (form == 0 and u8(tvb, 2) == 2) end
    return len == 2 and form == 0
  elseif kind == 6 then
    return (len == 2 and (u8(tvb, 1) == 0 or u8(tvb, 1) == 1)) or (len == 3 and u8(tvb, 1) == 0)
  end
  return false
end

-- ---------------------------------------------------------------------------
-- First-pass analysis: direction, conversation, reassembly, request links
-- ---------------------------------------------------------------------------

local function note_service(addr, port) state.services[endpoint(addr, port)] = true end

-- "to service", "from service" or nil when it cannot be told: by the
-- service endpoints seen so far, the service port, and else (a capture that
-- began after the hello) by what only one side sends.
local function direction_of(tvb, pinfo)
  local src, dst = endpoint(pinfo.src, pinfo.src_port), endpoint(pinfo.dst, pinfo.dst_port)
  if state.services[src] then return "from service" end
  if state.services[dst] then return "to service" end
  if pinfo.src_port == velkin.prefs.port then return "from service" end
  if pinfo.dst_port == velkin.prefs.port then return "to service" end
  local len, kind = tvb:len(), u8(tvb, 0)
  if kind == 0 and len >= 5 then
    local app = u8(tvb, 4)
    if app == 0x36 then return "to service" end
    if app >= 0x32 and app <= 0x3F then
      note_service(pinfo.src, pinfo.src_port)
      return "from service"
    end
  elseif kind == 5 and len == 3 and u8(tvb, 1) == 2 then
    return "to service"
  end
  return nil
end

-- Learns the service's endpoint and the client's hello port from this datagram.
local function learn(tvb, pinfo)
  local len = tvb:len()
  local kind = u8(tvb, 0)
  if kind == 5 and len == HELLO_LENGTH and u8(tvb, 1) == 0 then
    note_service(pinfo.dst, pinfo.dst_port)
    state.hello_ports[endpoint(pinfo.src, pinfo.src_port)] = u8(tvb, 4)
  elseif (kind == 5 and (len == 19 or (len == 3 and u8(tvb, 1) == 1) or (len == 3 and u8(tvb, 2) == 2 and u8(tvb, 1) == 0)))
      or (kind == 6 and len == 2 and u8(tvb, 1) == 1) then
    note_service(pinfo.src, pinfo.src_port)
  end
end

-- The conversation key: client address and session id, and the service's
-- endpoint (two clients on one host may pick the same session id when they
-- talk to different services).
local function conversation_of(tvb, pinfo, dir)
  local len = tvb:len()
  local kind = u8(tvb, 0)
  local client_addr = (dir == "from service") and pinfo.dst or pinfo.src
  local service = (dir == "from service") and endpoint(pinfo.src, pinfo.src_port)
    or ((dir == "to service") and endpoint(pinfo.dst, pinfo.dst_port) or "?")
  local sid
  if kind <= 4 and len >= 2 then
    sid = u8(tvb, 1)
  elseif kind == 5 and len == HELLO_LENGTH then
    sid = u8(tvb, 4)
  elseif (kind == 5 or kind == 6) and len == 3 and u8(tvb, 1) ~= 0 or (kind == 6 and len == 3) then
    sid = u8(tvb, 2)
  elseif dir == "from service" then
    sid = state.hello_ports[endpoint(pinfo.dst, pinfo.dst_port)]
  end
  local tail = ", service " .. service
  if sid == nil then return "client " .. tostring(client_addr) .. " session ?" .. tail, nil end
  return "client " .. tostring(client_addr) .. " session " .. sid .. tail, sid
end

-- A link that went down or came up again restarts the client's sequences.
local function reset_conversation(conv)
  for k, _ in pairs(state.transfers) do
    if k:sub(1, #conv + 1) == conv .. "|" then state.transfers[k] = nil end
  end
  state.last_seq[conv] = nil
end

local function transfer_key(conv, msgdir, seq) return conv .. "|" .. msgdir .. "|" .. seq end

local function other_dir(dir)
  if dir == "to service" then return "from service" end
  if dir == "from service" then return "to service" end
  return dir
end

-- Records a request (first pass) so that its reply can find it.
local function record_request(info, conv, frame, time, tag, command)
  local c = commands[command]
  local reply_kind = c and c[2] or 0x37
  local key = conv .. "|" .. reply_kind
  local req = { frame = frame, time = time, tag = tag, command = command, reply_kind = reply_kind }
  state.pending[key] = state.pending[key] or {}
  table.insert(state.pending[key], req)
  state.requests[frame] = req
  info.request = req
end

-- Finds the request that a reply answers (first pass): general replies by
-- their tag (the newest waiting request with that tag), the other kinds by
-- kind and order (the oldest waiting request of that reply kind).
local function match_reply(info, conv, frame, time, tag, kind)
  local list = state.pending[conv .. "|" .. kind]
  if list == nil then return end
  local found
  if kind == 0x37 then
    for i = #list, 1, -1 do
      if list[i].tag == tag then found = i break end
    end
  elseif #list > 0 then
    found = 1
  end
  if found == nil then return end
  local req = table.remove(list, found)
  req.response_frame = frame
  info.reply = { request = req, delta = time - req.time,
    rule = (kind == 0x37) and "by tag (the general reply echoes the request's tag)"
      or "by reply kind and order (this reply kind does not echo the tag)" }
  -- Older general requests with the same tag can no longer be answered.
end

-- Analyses an application message on the first pass (request/reply links).
local function analyse_app(info, conv, dir, frame, time, tag, msg)
  if msg:len() < 1 then return end
  local kind = u8(msg, 0)
  if kind == 0x36 and dir ~= "from service" and msg:len() >= 2 then
    record_request(info, conv, frame, time, tag, u8(msg, 1))
  elseif (kind == 0x37 or (kind >= 0x39 and kind <= 0x3C)) and dir ~= "to service" then
    match_reply(info, conv, frame, time, tag, kind)
  end
end

local function analyse_transfer(tvb, pinfo, info, conv, dir)
  local len = tvb:len()
  local kind = u8(tvb, 0)
  local frame = pinfo.number
  if kind == 1 and len == 5 then
    local seq, count = u8(tvb, 3), u8(tvb, 4)
    local dkey = conv .. "|" .. dir
    state.announces[dkey] = (state.announces[dkey] or 0) + 1
    local key = transfer_key(conv, dir, seq)
    local t = state.transfers[key]
    local repeat_of = false
    if t ~= nil and t.count == count then
      -- The same message announced again, unless the sequence has come round
      -- since (more than 128 announces later) or it was long ago.
      if state.announces[dkey] - t.announce_index < 128 and pinfo.abs_ts - t.last_ts < 10 then
        repeat_of = true
      end
    end
    if not repeat_of then
      t = { tag = u8(tvb, 2), seq = seq, count = count, frags = {}, frag_frames = {}, received = 0,
            announce_frame = frame, announce_index = state.announces[dkey], queries = 0, dir = dir,
            last_ts = pinfo.abs_ts }
      state.transfers[key] = t
    else
      info.retransmission = "announce repeated (first in frame " .. t.announce_frame .. ")"
      t.last_ts = pinfo.abs_ts
    end
    info.transfer = t
  elseif kind == 3 and len >= 5 then
    local seq, index = u8(tvb, 2), u8(tvb, 3)
    local t = state.transfers[transfer_key(conv, dir, seq)]
    info.transfer = t
    info.index = index
    if t == nil then return end
    t.last_ts = pinfo.abs_ts
    local n = len - 4
    if index >= t.count then
      info.fragment_error = "index " .. index .. " is not below the fragment count " .. t.count
      return
    end
    local expected_full = index < t.count - 1
    if n > FRAGMENT_PAYLOAD or (expected_full and n ~= FRAGMENT_PAYLOAD) then
      info.fragment_error = expected_full
        and ("fragment " .. index .. " of " .. t.count .. " carries " .. n .. " bytes, not " .. FRAGMENT_PAYLOAD)
        or ("carries " .. n .. " bytes, more than " .. FRAGMENT_PAYLOAD)
      return
    end
    if t.frag_frames[index] ~= nil then  -- held already (also after completion)
      info.duplicate_of = t.frag_frames[index]
      return
    end
    if t.queries > 0 then info.retransmission = "sent again after a query" end
    t.frags[index] = tvb:raw(4, n)
    t.frag_frames[index] = frame
    t.received = t.received + 1
    if t.received == t.count then
      local parts = {}
      for i = 0, t.count - 1 do parts[#parts + 1] = t.frags[i] end
      t.data = table.concat(parts)
      t.frags = {}  -- keep only the joined bytes
      t.complete_frame = frame
      info.completes = true
    end
  elseif kind == 4 and len == 4 then
    local t = state.transfers[transfer_key(conv, dir, u8(tvb, 2))]
    if t ~= nil and t.count == u8(tvb, 3) then
      t.queries = t.queries + 1
      info.transfer = t
    end
  elseif kind == 2 and len >= 6 then
    local t = state.transfers[transfer_key(conv, other_dir(dir), u8(tvb, 3))]
    if t ~= nil and t.count == u8(tvb, 5) then info.transfer = t end
  end
end

local function analyse(tvb, pinfo)
  local info = {}
  learn(tvb, pinfo)
  local dir = direction_of(tvb, pinfo)
  info.dir = dir
  local conv, sid = conversation_of(tvb, pinfo, dir)
  info.conv = conv
  info.sid = sid
  local len = tvb:len()
  if len > MAX_DATAGRAM then return info end
  local kind = u8(tvb, 0)
  if kind == 5 and (len == 19 or len == HELLO_LENGTH) and u8(tvb, 1) == 0 then
    reset_conversation(conv)      -- a hello (link down) or welcome starts the link's sequences again
  elseif kind == 6 and len == 2 and u8(tvb, 1) == 1 then
    reset_conversation(conv)      -- service bye
  elseif kind == 0 and len >= 5 then
    if dir == "from service" then
      local s, last = u8(tvb, 3), state.last_seq[conv]
      if last ~= nil and s < last and (s >= 10 or last <= 240) then
        info.old_sequence = last
      else
        state.last_seq[conv] = s
      end
    end
    analyse_app(info, conv, dir, pinfo.number, pinfo.abs_ts, u8(tvb, 2), tvb(4):tvb())
  elseif kind >= 1 and kind <= 4 then
    analyse_transfer(tvb, pinfo, info, conv, dir)
    if info.completes then
      local t = info.transfer
      local msg = ByteArray.new(t.data, true):tvb("Reassembled message")
      analyse_app(info, conv, dir, pinfo.number, pinfo.abs_ts, t.tag, msg)
    end
  end
  return info
end

-- ---------------------------------------------------------------------------
-- Application messages
-- ---------------------------------------------------------------------------

local function add_error(tree, expert_field, text) tree:add_proto_expert_info(expert_field, text) end

local function dissect_device_record(tvb, o, len, tree, label)
  if len < 85 then
    add_error(tree, E.malformed, "Device record of " .. len .. " bytes is shorter than 85: the library drops it")
    return false
  end
  local n = i32(tvb, o + 70)
  local sub = tree:add(velkin, tvb(o, len), label or "Device record")
  sub:add_le(F.d_id, tvb(o, 4))
  sub:add(F.d_serial, tvb(o + 4, 15))
  sub:add(F.d_code12, tvb(o + 19, 12))
  sub:add_le(F.d_value32a, tvb(o + 31, 4))
  sub:add(F.d_value8a, tvb(o + 35, 1))
  for i = 0, 5 do
    sub:add_le(F.d_values32, tvb(o + 36 + 4 * i, 4)):set_text("values32[" .. i .. "]: " .. u32(tvb, o + 36 + 4 * i))
  end
  sub:add_le(F.d_value16a, tvb(o + 60, 2))
  sub:add_le(F.d_value16b, tvb(o + 62, 2))
  sub:add(F.d_run_state, tvb(o + 64, 1))
  sub:add(F.d_init_failed, tvb(o + 65, 1))
  sub:add_le(F.d_error, tvb(o + 66, 4))
  sub:add_le(F.d_name_length, tvb(o + 70, 4))
  sub:add(F.d_value8b, tvb(o + 74, 1))
  sub:add(F.d_value8c, tvb(o + 75, 1))
  sub:add(F.d_value8d, tvb(o + 76, 1))
  sub:add_le(F.d_value32b, tvb(o + 77, 4))
  sub:add_le(F.d_value32c, tvb(o + 81, 4))
  if n < 0 or n >= 260 or len ~= 85 + 2 * n then
    add_error(sub, E.malformed, "Name length " .. n .. " does not fit a record of " .. len
      .. " bytes (85 + 2 x n, n below 260): the library drops it")
    return false
  end
  local name = ""
  if n > 0 then
    name = utf16_text(tvb, o + 85, n - 1)
    sub:add(F.d_name, tvb(o + 85, 2 * n), name)
  end
  sub:append_text(": device " .. u32(tvb, o) .. ", " .. tvb(o + 4, 15):string() .. ", \"" .. name .. "\"")
  return true
end

local function dissect_touch_frame(msg, tree)
  local body = msg:len() - 1
  if body < 6 then
    add_error(tree, E.malformed, "Touch frame body of " .. body .. " bytes is shorter than 6: the library drops it")
    return "Touch frame (malformed)"
  end
  local T, L = u8(msg, 5), u8(msg, 6)
  tree:add_le(F.tf_device, msg(1, 4))
  tree:add(F.tf_touches, msg(5, 1))
  tree:add(F.tf_lists, msg(6, 1))
  -- The length walk of the library, before anything is shown.
  local pos = 7 + 40 * T
  local ok = L <= T and pos <= msg:len()
  local lists = {}
  if ok then
    for _ = 1, L do
      if pos + 5 > msg:len() then ok = false break end
      local n = i32(msg, pos + 1)
      if n < 0 or pos + 5 + 12 * n > msg:len() then ok = false break end
      lists[#lists + 1] = { pos = pos, n = n }
      pos = pos + 5 + 12 * n
    end
    if ok and pos ~= msg:len() then ok = false end
  end
  local shown = math.min(T, math.floor((msg:len() - 7) / 40))
  for i = 0, shown - 1 do
    local o = 7 + 40 * i
    local t = tree:add(velkin, msg(o, 40), "Touch " .. u8(msg, o) .. " ("
      .. (touch_state_names[u8(msg, o + 1)] or ("state " .. u8(msg, o + 1))) .. ")")
    t:add(F.t_id, msg(o, 1))
    t:add(F.t_state, msg(o + 1, 1))
    t:add(F.t_byte2, msg(o + 2, 1))
    t:add(F.t_byte3, msg(o + 3, 1))
    for k = 0, 5 do
      t:add_le(F.t_word, msg(o + 4 + 2 * k, 2)):set_text("words[" .. k .. "]: " .. u16(msg, o + 4 + 2 * k))
    end
    for k = 0, 5 do
      t:add_le(F.t_value, msg(o + 16 + 4 * k, 4)):set_text("values[" .. k .. "]: " .. i32(msg, o + 16 + 4 * k))
    end
  end
  for _, l in ipairs(lists) do
    local pl = tree:add(velkin, msg(l.pos, 5 + 12 * l.n), "Point list of touch " .. u8(msg, l.pos)
      .. ": " .. l.n .. " point(s)")
    pl:add(F.pl_touch, msg(l.pos, 1))
    pl:add_le(F.pl_count, msg(l.pos + 1, 4))
    local shown_points = l.n
    local limit = velkin.prefs.max_points
    if limit > 0 and shown_points > limit then shown_points = limit end
    for k = 0, shown_points - 1 do
      local p = l.pos + 5 + 12 * k
      local pt = pl:add(velkin, msg(p, 12), "Point (" .. i32(msg, p + 4) .. ", " .. i32(msg, p + 8) .. ")")
      pt:add_le(F.p_word1, msg(p, 2))
      pt:add_le(F.p_word2, msg(p + 2, 2))
      pt:add_le(F.p_x, msg(p + 4, 4))
      pt:add_le(F.p_y, msg(p + 8, 4))
    end
    if shown_points < l.n then
      local from = l.pos + 5 + 12 * shown_points
      pl:add(velkin, msg(from, 12 * (l.n - shown_points)), (l.n - shown_points)
        .. " more point(s), not itemised (preference \"Points itemised per list\")")
    end
  end
  if not ok then
    add_error(tree, E.malformed, "Touch frame length does not match its counts (6 + 40 x T + the point lists)"
      .. ((L > T) and ", and it has more point lists than touches" or "") .. ": the library drops it")
    return "Touch frame (malformed)"
  end
  return "Touch frame: device " .. u32(msg, 1) .. ", " .. T .. " touch(es)"
end

local function dissect_state_record(msg, o, tree, with_device)
  if with_device then tree:add_le(F.s_device, msg(o, 4)) o = o + 4 end
  tree:add_le(F.s_value, msg(o, 2))
  tree:add(F.s_run_state, msg(o + 2, 1))
  tree:add(F.s_flag, msg(o + 3, 1))
  tree:add_le(F.s_code, msg(o + 4, 4))
end

local function key_text(entry)
  if entry <= 0 then return "no key" end
  return string.format("virtual key 0x%02X, scan code 0x%02X", bit.band(entry, 0xFF), bit.band(bit.rshift(entry, 8), 0xFF))
end

local function dissect_shortcut(msg, tree)
  if msg:len() < 38 then
    add_error(tree, E.malformed, "Shortcut action of " .. msg:len() .. " bytes is shorter than 38: the library drops it")
    return "Shortcut action (malformed)"
  end
  local sub = u8(msg, 1)
  tree:add(F.sc_subkind, msg(1, 1))
  tree:add_le(F.sc_broadcast, msg(2, 4))
  for i = 0, 2 do
    local e = i32(msg, 6 + 4 * i)
    tree:add_le(F.sc_modifier, msg(6 + 4 * i, 4)):append_text(" (" .. key_text(e) .. ")")
  end
  for i = 0, 4 do
    local e = i32(msg, 18 + 4 * i)
    tree:add_le(F.sc_key, msg(18 + 4 * i, 4)):append_text(" (" .. key_text(e) .. ")")
  end
  if sub == 1 then return "Shortcut action: keys" end
  if sub == 2 then return "Shortcut action: broadcast " .. u32(msg, 2) end
  add_error(tree, E.ignored, "Sub-kind " .. sub .. " is neither 1 nor 2: the library does nothing")
  return "Shortcut action (sub-kind " .. sub .. ")"
end

local function dissect_request(msg, tree, info)
  local len = msg:len()
  if len < 10 then
    add_error(tree, E.malformed, "Request of " .. len .. " bytes is shorter than its 10-byte header")
    return "Request (malformed)"
  end
  local id = u8(msg, 1)
  local c = commands[id]
  tree:add(F.rq_command, msg(1, 1))
  tree:add_le(F.rq_status, msg(2, 4))
  tree:add_le(F.rq_body_length, msg(6, 4))
  local name = c and c[1] or ("command " .. id)
  if i32(msg, 6) ~= len - 10 then
    add_error(tree, E.bad_length, "Body length " .. i32(msg, 6) .. " but " .. (len - 10) .. " bytes follow the header")
  end
  local layout = c and c[3] or "device"
  local o = 10
  local function take(f, n, le)
    if o + n > len then return nil end
    local item = le and tree:add_le(f, msg(o, n)) or tree:add(f, msg(o, n))
    o = o + n
    return item
  end
  local summary = name
  if layout ~= "none" and layout ~= "client" then
    take(F.rq_device, 4, true)
    if len >= 14 then summary = summary .. " (device " .. u32(msg, 10) .. ")" end
  end
  if layout == "statuscode" then
    take(F.rq_buffer_size, 4, true)
  elseif layout == "block" then
    take(F.rq_flag, 1)
    if o < len then tree:add(F.rq_block, msg(o, len - o)):append_text(" (" .. block_names[id] .. ")") o = len end
  elseif layout == "finetune" then
    take(F.rq_params, 3)
  elseif layout == "hardware" then
    if o < len then tree:add(F.rq_block, msg(o, len - o)):append_text(" (hardware block)") o = len end
  elseif layout == "file" then
    take(F.rq_file_size, 4, true)
    if o < len then tree:add(F.rq_file, msg(o, len - o)) o = len end
    if len >= 18 then summary = summary .. ", " .. u32(msg, 14) .. " bytes" end
  elseif layout == "client" then
    take(F.rq_reserved, 1)
    if o + 128 <= len then
      local text = utf16_text(msg, o, 64)
      tree:add(F.rq_client_name, msg(o, 128), text)
      o = o + 128
    end
    take(F.rq_flag1, 1)
    take(F.rq_flag2, 1)
  end
  if o < len then tree:add(F.rq_extra, msg(o, len - o)) end
  -- The link to the reply.
  local req = info.request
  if req ~= nil then
    if req.response_frame ~= nil then
      local item = tree:add(F.response_in, req.response_frame)
      item:set_generated()
    end
  end
  return "Request " .. summary
end

local function dissect_reply_payload(msg, tree, command)
  local L = msg:len() - 10
  local p = 10
  if command == 1 and L >= 1 then
    local n = u8(msg, p)
    tree:add(F.rp_device_count, msg(p, 1))
    local pos = p + 1
    for _ = 1, n do
      if pos + 85 > msg:len() then break end
      local nl = i32(msg, pos + 70)
      if nl < 0 or nl >= 260 or pos + 85 + 2 * nl > msg:len() then
        dissect_device_record(msg, pos, msg:len() - pos, tree)
        break
      end
      dissect_device_record(msg, pos, 85 + 2 * nl, tree)
      pos = pos + 85 + 2 * nl
    end
  elseif command == 2 and L >= 1 then
    dissect_device_record(msg, p, L, tree)
  elseif (command == 3 or command == 35 or command == 36 or command == 37) and L == 8 then
    dissect_state_record(msg, p, tree, false)
  elseif command == 59 and L == 1 then
    tree:add(F.rp_process, msg(p, 1))
  elseif command == 42 and L >= 1 then
    local c = u8(msg, p)
    tree:add(F.rp_text_count, msg(p, 1))
    if L == 1 + 2 * c and c > 0 then
      tree:add(F.rp_text, msg(p + 1, 2 * c), (utf16_text(msg, p + 1, c - 1)))
    end
  elseif command == 56 and L >= 4 then
    tree:add_le(F.rp_status_length, msg(p, 4))
    if L > 4 then tree:add(F.rp_status_bytes, msg(p + 4, L - 4)) end
  end
end

local function dissect_reply(msg, tree, info, kind)
  local len = msg:len()
  if len < 10 then
    add_error(tree, E.malformed, "Reply of " .. len .. " bytes is shorter than 10: the library drops it")
    return "Reply (malformed)"
  end
  tree:add(F.rp_byte1, msg(1, 1))
  tree:add_le(F.rp_status, msg(2, 4))
  tree:add_le(F.rp_length, msg(6, 4))
  local L = i32(msg, 6)
  local status = i32(msg, 2)
  if L + 10 ~= len then
    add_error(tree, E.malformed, "Payload length " .. L .. " does not match the " .. (len - 10)
      .. " bytes after the header: the library drops the reply")
  elseif L > 0 then
    tree:add(F.rp_payload, msg(10, L))
  end
  local reply = info.reply
  local summary = "Reply, status " .. status
  if reply ~= nil then
    local req = reply.request
    local item = tree:add(F.rp_command, req.command)
    item:set_generated()
    tree:add(F.response_to, req.frame):set_generated()
    tree:add(F.response_time, nstime_between(req.time + reply.delta, req.time)):set_generated()
    tree:add(F.link_rule, reply.rule):set_generated()
    summary = "Reply to " .. (command_names[req.command] or ("command " .. req.command)) .. ", status " .. status
    if L + 10 == len and status == 0 then dissect_reply_payload(msg, tree, req.command) end
  else
    add_error(tree, E.unmatched, (kind == 0x37)
      and "No request with this tag is waiting: the library drops a general reply whose tag is not its latest request's"
      or "No request of this reply kind is waiting")
  end
  return summary
end

-- Dissects one application message (msg: a Tvb beginning with the kind byte).
local function dissect_app(msg, tree, info, tag)
  local len = msg:len()
  local sub = tree:add(velkin, msg(), "Application message")
  sub:add(F.app_length, len):set_generated()
  if len < 1 then
    add_error(sub, E.malformed, "Empty application message")
    return "Empty message"
  end
  local kind = u8(msg, 0)
  sub:add(F.app_kind, msg(0, 1))
  local summary
  if kind == 0x32 then
    summary = dissect_touch_frame(msg, sub)
  elseif kind == 0x33 then
    if len ~= 13 then
      add_error(sub, E.malformed, "Device state message of " .. len .. " bytes, not 13: the library drops it")
      summary = "Device state (malformed)"
    else
      dissect_state_record(msg, 1, sub, true)
      summary = "Device state: device " .. u32(msg, 1) .. ", run state " .. u8(msg, 7)
    end
  elseif kind == 0x34 or kind == 0x35 then
    local okrec = dissect_device_record(msg, 1, len - 1, sub)
    summary = ((kind == 0x34) and "Device plugged in" or "Device removed")
      .. (okrec and (": device " .. u32(msg, 1)) or " (malformed)")
  elseif kind == 0x36 then
    summary = dissect_request(msg, sub, info)
  elseif kind == 0x37 or (kind >= 0x39 and kind <= 0x3C) then
    summary = dissect_reply(msg, sub, info, kind)
  elseif kind == 0x3F then
    summary = dissect_shortcut(msg, sub)
  else
    if len > 1 then sub:add(F.app_data, msg(1, len - 1)) end
    add_error(sub, E.ignored, string.format("Message kind 0x%02X: the library ignores it", kind))
    summary = string.format("Message kind 0x%02X", kind)
  end
  sub:append_text(": " .. summary)
  return summary
end

-- ---------------------------------------------------------------------------
-- Datagrams
-- ---------------------------------------------------------------------------

local function bad_length(tree, what, len, expected)
  add_error(tree, E.bad_length, what .. " of " .. len .. " bytes, expected " .. expected .. ": the library drops it")
end

local function dissect_control(tvb, tree, info)
  local len = tvb:len()
  local form = u8(tvb, 1)
  tree:add(F.form, tvb(1, 1))
  if len == HELLO_LENGTH and form == 0 then
    tree:add(F.hello_fixed, tvb(2, 2))
    tree:add(F.session, tvb(4, 1))
    tree:add(F.hello_reserved, tvb(5, 1))
    local name = utf16_text(tvb, 6, 64)
    tree:add(F.client_name, tvb(6, 128), name)
    tree:add(F.client_flag1, tvb(134, 1))
    tree:add(F.client_flag2, tvb(135, 1))
    return "hello", "Hello, session " .. u8(tvb, 4) .. ", client \"" .. name .. "\""
  elseif len == 19 and form == 0 and u8(tvb, 2) == 0 then
    for i = 1, 4 do tree:add_le(F["welcome" .. i], tvb(3 + 4 * (i - 1), 4)) end
    return "welcome", "Welcome"
  elseif len == 3 and form == 1 then
    tree:add(F.session, tvb(2, 1))
    return "heartbeat", "Heartbeat, session " .. u8(tvb, 2)
  elseif len == 3 and form == 2 then
    tree:add(F.session, tvb(2, 1))
    return "heartbeat echo", "Heartbeat echo, session " .. u8(tvb, 2)
  elseif len == 3 and form == 0 and u8(tvb, 2) == 2 then
    return "re-hello request", "Re-hello request"
  elseif len == 2 and form == 0 then
    return "hello trigger", "Hello trigger (the client's own wake-up)"
  end
  add_error(tree, E.bad_length, "Control datagram of " .. len .. " bytes, form " .. form
    .. ", matches none of hello (136), welcome (19), heartbeat, echo or re-hello request (3): the library drops it")
  return "control", "Control (malformed)"
end

local function dissect_bye(tvb, tree)
  local len = tvb:len()
  local form = u8(tvb, 1)
  tree:add(F.form, tvb(1, 1))
  if len == 2 and form == 1 then return "service bye", "Service bye" end
  if len == 3 and form == 0 then
    tree:add(F.session, tvb(2, 1))
    return "client bye", "Client bye, session " .. u8(tvb, 2)
  end
  if len == 2 and form == 0 then return "stop trigger", "Stop trigger (the client's own)" end
  add_error(tree, E.bad_length, "Bye of " .. len .. " bytes, form " .. form .. ": the library drops it")
  return "bye", "Bye (malformed)"
end

local function show_transfer_links(tvb, tree, info, pinfo)
  local t = info.transfer
  if t == nil then return end
  if t.announce_frame ~= nil and t.announce_frame ~= pinfo.number then
    tree:add(F.lm_announce_frame, t.announce_frame):set_generated()
  end
  if t.complete_frame ~= nil and t.complete_frame ~= pinfo.number then
    tree:add(F.lm_reassembled_in, t.complete_frame):set_generated()
  end
end

local function dissect_message(tvb, pinfo, tree, info)
  local len = tvb:len()
  tree:add(F.session, tvb(1, 1))
  tree:add(F.msg_tag, tvb(2, 1))
  tree:add(F.msg_seq, tvb(3, 1))
  if info.old_sequence ~= nil then
    add_error(tree, E.old_sequence, "Datagram sequence " .. u8(tvb, 3) .. " is older than " .. info.old_sequence
      .. ": the library drops it")
  end
  local summary = dissect_app(tvb(4, len - 4):tvb(), tree, info, u8(tvb, 2))
  return "Message: " .. summary
end

local function dissect_transfer(tvb, pinfo, tree, info, kind)
  local len = tvb:len()
  tree:add(F.session, tvb(1, 1))
  if kind == 1 then
    if len ~= 5 then bad_length(tree, "Announce", len, "5") return "Announce (malformed)" end
    tree:add(F.lm_tag, tvb(2, 1))
    tree:add(F.lm_seq, tvb(3, 1))
    tree:add(F.lm_count, tvb(4, 1))
    if info.retransmission then
      tree:add(F.lm_retrans, true):set_generated()
      add_error(tree, E.retransmission, "Retransmission: " .. info.retransmission)
    end
    show_transfer_links(tvb, tree, info, pinfo)
    return "Announce seq " .. u8(tvb, 3) .. ", " .. u8(tvb, 4) .. " fragment(s)"
      .. (info.retransmission and " [retransmission]" or "")
  elseif kind == 2 then
    if len < 6 then bad_length(tree, "Bitmap", len, "at least 6") return "Bitmap (malformed)" end
    tree:add(F.lm_tag, tvb(2, 1))
    tree:add(F.lm_seq, tvb(3, 1))
    tree:add(F.lm_received, tvb(4, 1))
    tree:add(F.lm_count, tvb(5, 1))
    local count = u8(tvb, 5)
    local B = math.floor((count + 7) / 8)
    if len ~= 6 + B then
      add_error(tree, E.bitmap_length, "Bitmap of " .. len .. " bytes for " .. count
        .. " fragments, expected " .. (6 + B) .. ": the library drops it")
      if len > 6 then tree:add(F.lm_bitmap, tvb(6, len - 6)) end
      return "Bitmap (malformed)"
    end
    local missing = {}
    if B > 0 then
      local bm = tree:add(F.lm_bitmap, tvb(6, B))
      for i = 0, count - 1 do
        local byte = u8(tvb, 6 + math.floor(i / 8))
        if bit.band(byte, bit.lshift(1, i % 8)) == 0 then
          missing[#missing + 1] = i
          bm:add(F.lm_missing, tvb(6 + math.floor(i / 8), 1), i)
        end
      end
    end
    show_transfer_links(tvb, tree, info, pinfo)
    return "Bitmap seq " .. u8(tvb, 3) .. ", " .. u8(tvb, 4) .. "/" .. count .. " received"
      .. (#missing > 0 and (", missing " .. table.concat(missing, ",", 1, math.min(#missing, 16))
      .. (#missing > 16 and ",..." or "")) or "")
  elseif kind == 3 then
    if len < 5 then bad_length(tree, "Fragment", len, "5 to 8181") return "Fragment (malformed)" end
    tree:add(F.lm_seq, tvb(2, 1))
    tree:add(F.lm_index, tvb(3, 1))
    tree:add(F.lm_payload_len, len - 4):set_generated()
    local summary = "Fragment seq " .. u8(tvb, 2) .. " #" .. u8(tvb, 3) .. ", " .. (len - 4) .. " bytes"
    if len > 4 + FRAGMENT_PAYLOAD then
      add_error(tree, E.fragment_length, "Fragment payload of " .. (len - 4) .. " bytes, more than "
        .. FRAGMENT_PAYLOAD .. ": the library drops it")
      return summary .. " [wrong length]"
    end
    if info.fragment_error then
      add_error(tree, E.fragment_length, "Fragment of the wrong length or index: " .. info.fragment_error
        .. ": the library drops it")
      summary = summary .. " [dropped]"
    end
    tree:add(F.lm_payload, tvb(4, len - 4))
    if info.duplicate_of then
      tree:add(F.lm_dup, info.duplicate_of):set_generated()
      add_error(tree, E.duplicate, "Duplicate of the fragment in frame " .. info.duplicate_of
        .. ": it changes nothing")
      summary = summary .. " [duplicate]"
    elseif info.retransmission then
      tree:add(F.lm_retrans, true):set_generated()
      add_error(tree, E.retransmission, "Retransmission: " .. info.retransmission)
      summary = summary .. " [retransmission]"
    end
    if info.transfer == nil then
      add_error(tree, E.ignored, "No announce seen for this message sequence")
    end
    show_transfer_links(tvb, tree, info, pinfo)
    if info.completes then
      local t = info.transfer
      local msg = ByteArray.new(t.data, true):tvb("Reassembled message")
      local r = tree:add(velkin, msg(), "Reassembled message: " .. msg:len() .. " bytes in " .. t.count
        .. " fragment(s)")
      r:add(F.lm_length, msg:len()):set_generated()
      r:add(F.lm_tag, t.tag):set_generated()
      for i = 0, t.count - 1 do r:add(F.lm_fragment_frame, t.frag_frames[i]):set_generated() end
      r:add(F.lm_data, msg())
      local app = dissect_app(msg, r, info, t.tag)
      return summary .. "; reassembled: " .. app
    end
    return summary
  else
    if len ~= 4 then bad_length(tree, "Query", len, "4") return "Query (malformed)" end
    tree:add(F.lm_seq, tvb(2, 1))
    tree:add(F.lm_count, tvb(3, 1))
    show_transfer_links(tvb, tree, info, pinfo)
    return "Query seq " .. u8(tvb, 2) .. ", " .. u8(tvb, 3) .. " fragment(s)"
  end
end

local datagram_names = { [0] = "message", [1] = "announce", [2] = "bitmap", [3] = "fragment", [4] = "query" }

function velkin.dissector(tvb, pinfo, tree)
  local len = tvb:len()
  if len < 1 then return 0 end
  pinfo.cols.protocol = "Velkin"

  local info
  if not pinfo.visited then
    info = analyse(tvb, pinfo)
    state.frames[pinfo.number] = info
  else
    info = state.frames[pinfo.number] or {}
  end

  local root = tree:add(velkin, tvb(), "Velkin link")
  local kind = u8(tvb, 0)
  root:add(F.kind, tvb(0, 1))
  if info.dir then root:add(F.direction, info.dir):set_generated() end
  if info.conv then root:add(F.conversation, info.conv):set_generated() end

  local name, summary
  if len > MAX_DATAGRAM then
    add_error(root, E.oversize, "Datagram of " .. len .. " bytes, over 8192: the library drops it")
    name, summary = "oversize", "Oversized datagram (" .. len .. " bytes)"
  elseif kind == 0 then
    if len < 5 then
      bad_length(root, "Message", len, "at least 5")
      name, summary = "message", "Message (malformed)"
    else
      name, summary = "message", dissect_message(tvb, pinfo, root, info)
    end
  elseif kind <= 4 then
    if len < 2 then
      bad_length(root, "Transfer datagram", len, "more")
      name, summary = datagram_names[kind], "Malformed"
    else
      name, summary = datagram_names[kind], dissect_transfer(tvb, pinfo, root, info, kind)
    end
  elseif kind == 5 then
    if len < 2 then
      bad_length(root, "Control", len, "2 or more")
      name, summary = "control", "Control (malformed)"
    else
      name, summary = dissect_control(tvb, root, info)
    end
  elseif kind == 6 then
    if len < 2 then
      bad_length(root, "Bye", len, "2 or 3")
      name, summary = "bye", "Bye (malformed)"
    else
      name, summary = dissect_bye(tvb, root)
    end
  else
    add_error(root, E.unknown_kind, "Datagram kind " .. kind .. " is unknown: the library ignores it")
    name, summary = "unknown", "Unknown kind " .. kind
  end
  root:add(F.datagram, name):set_generated()
  root:append_text(": " .. summary)
  local arrow = (info.dir == "from service") and "S->C " or ((info.dir == "to service") and "C->S " or "")
  pinfo.cols.info = arrow .. summary
  return len
end

local function heuristic(tvb, pinfo, tree)
  if not velkin.prefs.heuristic then return false end
  if not plausible(tvb) then return false end
  velkin.dissector(tvb, pinfo, tree)
  return true
end

register_port()
velkin:register_heuristic("udp", heuristic)
