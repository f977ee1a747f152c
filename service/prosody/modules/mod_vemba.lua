-- The service's own IQ vocabulary (namespace "xmpp:iq:vemba:1") for the
-- local stand-in server. Every such IQ a client sends is appended, as one
-- line of XML, to <vemba_dir>/requests.log. The answer is read at each
-- request from <vemba_dir>/replies/<user>/<child element name>, where <user>
-- is the sender's account name, or else from <vemba_dir>/replies/<child
-- element name>: its first line is the reply type ("result" or "error"), the
-- rest the reply's child elements as XML (the default namespace there is
-- "jabber:client"; xmlns='' puts an element in no namespace). A first line
-- "silent" makes the service record the request and send nothing, as a
-- service that never answers. Without such a file the request gets an empty
-- result. A request whose child carries a decimal "offset" (the pages of an
-- address-book sync) first looks for <child element name>_at_<offset>, so a
-- test can answer each page differently.
--
-- A push request ("oob_notification") for a device that is signed in is
-- answered, besides, with that device's presence, sent to the requester as
-- the device last sent it; for a signed-out device it is recorded, and the
-- device's first presence once it signs in goes to the requester.
--
-- A validation-code request ("send_validation_code") is the SMS the real
-- service would send: a fresh four-digit code for the number of the
-- account's last registration request, appended as
-- "account=<user> number=<number> code=<code>" to <vemba_dir>/sms.log, where
-- a test reads it as the user reads the SMS.
--
-- Accounts whose registration carried the code of their SMS are in the
-- service's directory under their number. Such an account's address book as
-- the service stores it may be put in <vemba_dir>/address_books/<user>.xml
-- (<contact> elements of the sync reply, without account ids); an
-- address-book sync request ("address_book_sync") of the account without a
-- configured reply is answered with it in one "standalone" page, each
-- contact with the number of another account in the directory carrying that
-- account's name as its "account_id", as the service finds its users.
--
-- The client addresses these requests to the service with an empty "to".
-- Prosody's router refuses an empty address as malformed, so such a "to" is
-- dropped before routing (the request then goes to the account's own server,
-- which is the service here); the log still shows it as the client wrote it.

local st = require "util.stanza";
local jid_split = require "util.jid".split;
local xml = require "util.xml";
local filters = require "util.filters";

local xmlns_vemba = "xmpp:iq:vemba:1";
local dir = module:get_option_string("vemba_dir");
if not dir then
	module:log("error", "vemba_dir is not set; requests are neither recorded nor answered");
	return;
end

-- Replies are small; anything larger is a broken test set-up.
local max_reply_bytes = 256 * 1024;

-- Requests whose empty "to" was dropped, to log them as written.
local empty_to = setmetatable({}, { __mode = "k" });

local function is_service_request(stanza)
	if stanza.name ~= "iq" then return false; end
	local ns = stanza.attr.xmlns;
	if ns ~= nil and ns ~= "jabber:client" then return false; end
	local kind = stanza.attr.type;
	if kind ~= "get" and kind ~= "set" then return false; end
	local child = stanza.tags[1];
	return child ~= nil and child.attr.xmlns == xmlns_vemba;
end

local function drop_empty_to(stanza, session)
	if session.host == module.host and stanza.attr.to == "" and is_service_request(stanza) then
		stanza.attr.to = nil;
		empty_to[stanza] = true;
	end
	return stanza;
end

local function filter_session(session)
	filters.add_filter(session, "stanzas/in", drop_empty_to);
end

function module.load()
	filters.add_filter_hook(filter_session);
end

function module.unload()
	filters.remove_filter_hook(filter_session);
end

local function record(stanza)
	local file, err = io.open(dir .. "/requests.log", "a");
	if not file then
		module:log("error", "cannot record a request: %s", err);
		return;
	end
	if empty_to[stanza] then stanza.attr.to = ""; end
	local text = tostring(stanza);
	if empty_to[stanza] then stanza.attr.to = nil; end
	local line = text:gsub("\r", "&#13;"):gsub("\n", "&#10;");
	file:write(line, "\n");
	file:close();
end

-- The number of each account's last registration request, for its SMS; the
-- code each account was last sent; the digits of the numbers of the accounts
-- that proved theirs, by account.
local registered_number = {};
local sent_code = {};
local directory = {};
local random_bytes = require "util.random".bytes;

local function digits(number)
	return (number or ""):gsub("%D", "");
end

local function send_sms(user)
	local bytes = random_bytes(2);
	local code = string.format("%04d", (bytes:byte(1) * 256 + bytes:byte(2)) % 10000);
	sent_code[user or ""] = code;
	local file, err = io.open(dir .. "/sms.log", "a");
	if not file then
		module:log("error", "cannot write the SMS: %s", err);
		return;
	end
	file:write(string.format("account=%s number=%s code=%s\n", user or "",
		(registered_number[user or ""] or ""):gsub("%s", ""), code));
	file:close();
end

local function open_reply(name, user)
	-- Only plain names: neither may step out of the replies folder.
	if user and user:match("^[%w_][%w_%-%.]*$") then
		local file = io.open(dir .. "/replies/" .. user .. "/" .. name, "r");
		if file then return file; end
	end
	return io.open(dir .. "/replies/" .. name, "r");
end

-- The parser leaves an element in no namespace (written with xmlns='')
-- without xmlns, which would make it inherit its parent's namespace when
-- sent: it gets an explicit empty one.
local function keep_no_namespace(tag)
	for _, child in ipairs(tag.tags) do
		if child.attr.xmlns == nil then child.attr.xmlns = ""; end
		keep_no_namespace(child);
	end
end

-- The configured reply type and children for a request child name, or nil.
-- The type "silent" comes without children.
local function configured_reply(name, user)
	if not name:match("^[%w_]+$") then return nil; end
	local file = open_reply(name, user);
	if not file then return nil; end
	local text = file:read(max_reply_bytes + 1) or "";
	file:close();
	if #text > max_reply_bytes then
		module:log("error", "reply for %s is larger than %d bytes; ignored", name, max_reply_bytes);
		return nil;
	end
	local reply_type, body = text:match("^%s*(%a+)%s*\n?(.*)$");
	if reply_type == "silent" then return reply_type; end
	if reply_type ~= "result" and reply_type ~= "error" then
		module:log("error", "reply for %s must start with result, error or silent", name);
		return nil;
	end
	local wrapper, err = xml.parse("<reply xmlns='jabber:client'>" .. body .. "</reply>");
	if not wrapper then
		module:log("error", "reply for %s is not XML: %s", name, tostring(err));
		return nil;
	end
	keep_no_namespace(wrapper);
	return reply_type, wrapper;
end

-- Requesters of pushes to signed-out devices, by the recipient's bare
-- address: the woken device's first presence goes to them, as a contact's
-- presence would.
local waiting_for = {};

-- The presences of the signed-in sessions of the push's recipient, to the
-- requester; without one the requester waits for the device to sign in.
local function present_recipient(stanza, origin)
	local recipient = stanza.tags[1]:get_child("recipient", xmlns_vemba);
	if not recipient or not origin.full_jid then return; end
	local node, host = jid_split(recipient:get_text() or "");
	if not node or not host then return; end
	local owner = prosody.hosts[host] and prosody.hosts[host].sessions;
	local user = owner and owner[node];
	local sent = false;
	for _, session in pairs(user and user.sessions or {}) do
		if session.presence and session.full_jid then
			local presence = st.clone(session.presence);
			presence.attr.from = session.full_jid;
			presence.attr.to = origin.full_jid;
			module:send(presence);
			sent = true;
		end
	end
	if not sent then
		local bare = node .. "@" .. host;
		waiting_for[bare] = waiting_for[bare] or {};
		waiting_for[bare][origin.full_jid] = true;
		module:log("info", "push for signed-out %s: %s waits for its presence", bare, origin.full_jid);
	end
end

module:hook("presence/initial", function(event)
	local origin = event.origin;
	if not origin.username or not origin.full_jid then return; end
	local bare = origin.username .. "@" .. origin.host;
	local requesters = waiting_for[bare];
	if not requesters then return; end
	waiting_for[bare] = nil;
	for requester in pairs(requesters) do
		module:log("info", "%s signed in: its presence to %s", origin.full_jid, requester);
		local presence = st.clone(event.stanza);
		presence.attr.from = origin.full_jid;
		presence.attr.to = requester;
		module:send(presence);
	end
end);

-- The registration's number joins the directory once the request carries
-- the code the account's SMS gave.
local function note_registration(child, user)
	local contact = child:get_child("contact", xmlns_vemba);
	if not contact then return; end
	local number = contact.attr.primary_subscriber_number;
	if number and number ~= "" then registered_number[user] = number; end
	local code = contact.attr.validation_code;
	if code and sent_code[user] and code == sent_code[user] then
		directory[user] = digits(registered_number[user]);
		module:log("info", "%s verified its number by SMS", user);
	end
end

-- The account's stored address book as one sync page, its contacts that
-- are other accounts' numbers marked with those accounts.
local function address_book_from_directory(user)
	local reply = st.stanza("address_book_sync", { xmlns = xmlns_vemba, type = "standalone", version = "1" });
	local contacts = st.stanza("contacts", { xmlns = xmlns_vemba });
	reply:add_child(contacts);
	if not user:match("^[%w_][%w_%-%.]*$") then return reply; end
	local file = io.open(dir .. "/address_books/" .. user .. ".xml", "r");
	if not file then return reply; end
	local text = file:read(max_reply_bytes + 1) or "";
	file:close();
	local book = #text <= max_reply_bytes and xml.parse("<contacts xmlns='" .. xmlns_vemba .. "'>" .. text .. "</contacts>");
	if not book then
		module:log("error", "the address book of %s is not XML", user);
		return reply;
	end
	for contact in book:childtags("contact") do
		local entry = st.clone(contact);
		for phone in contact:childtags("phone_number") do
			local wanted = digits(phone.attr.subscriber_number);
			for account, number in pairs(directory) do
				if account ~= user and wanted ~= "" and number == wanted then entry.attr.account_id = account; end
			end
		end
		contacts:add_child(entry);
	end
	return reply;
end

local function handle(event)
	local stanza = event.stanza;
	if not is_service_request(stanza) then return; end
	local child = stanza.tags[1];
	record(stanza);
	local user = event.origin.username;
	if child.name == "vemba_registration" and user then
		note_registration(child, user);
	elseif child.name == "send_validation_code" then
		send_sms(user);
	end
	local reply_type, wrapper;
	local offset = child.attr.offset;
	if offset and offset:match("^%d+$") then
		reply_type, wrapper = configured_reply(child.name .. "_at_" .. offset, event.origin.username);
	end
	if not reply_type then
		reply_type, wrapper = configured_reply(child.name, event.origin.username);
	end
	if reply_type == "silent" then
		module:log("debug", "staying silent on %s", child.name);
		return true;
	end
	local reply = st.reply(stanza);
	if not reply_type and child.name == "address_book_sync" and user and directory[user] then
		reply:add_child(address_book_from_directory(user));
	elseif reply_type then
		reply.attr.type = reply_type;
		for _, tag in ipairs(wrapper.tags) do reply:add_child(st.clone(tag)); end
	end
	event.origin.send(reply);
	if child.name == "oob_notification" then present_recipient(stanza, event.origin); end
	return true;
end

-- Ahead of mod_iq, which would answer "service-unavailable".
module:hook("iq/self", handle, 10);
module:hook("iq/host", handle, 10);
