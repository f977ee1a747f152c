-- The service's own IQ vocabulary (namespace "xmpp:iq:vemba:1") for the
-- local stand-in server. Every such IQ a client sends is appended, as one
-- line of XML, to <vemba_dir>/requests.log. The answer is read at each
-- request from <vemba_dir>/replies/<child element name>: its first line is
-- the reply type ("result" or "error"), the rest the reply's child elements
-- as XML (the default namespace there is "jabber:client"). Without such a
-- file the request gets an empty result.

local st = require "util.stanza";
local xml = require "util.xml";

local xmlns_vemba = "xmpp:iq:vemba:1";
local dir = module:get_option_string("vemba_dir");
if not dir then
	module:log("error", "vemba_dir is not set; requests are neither recorded nor answered");
	return;
end

-- Replies are small; anything larger is a broken test set-up.
local max_reply_bytes = 256 * 1024;

local function record(stanza)
	local file, err = io.open(dir .. "/requests.log", "a");
	if not file then
		module:log("error", "cannot record a request: %s", err);
		return;
	end
	local line = tostring(stanza):gsub("\r", "&#13;"):gsub("\n", "&#10;");
	file:write(line, "\n");
	file:close();
end

-- The configured reply type and children for a request child name, or nil.
local function configured_reply(name)
	if not name:match("^[%w_]+$") then return nil; end
	local file = io.open(dir .. "/replies/" .. name, "r");
	if not file then return nil; end
	local text = file:read(max_reply_bytes + 1) or "";
	file:close();
	if #text > max_reply_bytes then
		module:log("error", "reply for %s is larger than %d bytes; ignored", name, max_reply_bytes);
		return nil;
	end
	local reply_type, body = text:match("^%s*(%a+)%s*\n?(.*)$");
	if reply_type ~= "result" and reply_type ~= "error" then
		module:log("error", "reply for %s must start with result or error", name);
		return nil;
	end
	local wrapper, err = xml.parse("<reply xmlns='jabber:client'>" .. body .. "</reply>");
	if not wrapper then
		module:log("error", "reply for %s is not XML: %s", name, tostring(err));
		return nil;
	end
	return reply_type, wrapper;
end

local function handle(event)
	local stanza = event.stanza;
	local child = stanza.tags[1];
	if not child or child.attr.xmlns ~= xmlns_vemba then return; end
	local kind = stanza.attr.type;
	if kind ~= "get" and kind ~= "set" then return; end
	record(stanza);
	local reply = st.reply(stanza);
	local reply_type, wrapper = configured_reply(child.name);
	if reply_type then
		reply.attr.type = reply_type;
		for _, tag in ipairs(wrapper.tags) do reply:add_child(st.clone(tag)); end
	end
	event.origin.send(reply);
	return true;
end

-- Ahead of mod_iq, which would answer "service-unavailable".
module:hook("iq/self", handle, 10);
module:hook("iq/host", handle, 10);
