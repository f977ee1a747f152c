-- The service's own IQ vocabulary (namespace "xmpp:iq:vemba:1") for the
-- local stand-in server: it answers the client as the real service does, from
-- state kept in prosody's storage (the "internal" file store under the
-- server's data folder), so accounts, numbers, address books, call logs and
-- push registrations survive a restart.
--
-- Every request is appended, as one line of XML, to <vemba_dir>/requests.log.
--
-- The service's users: a device (the XMPP account a program made up at its
-- first start) registers with a mobile number and an e-mail address; the
-- service sends a four-digit code by SMS (appended as
-- "account=<device> number=+<digits> code=<code>" to <vemba_dir>/sms.log,
-- where ./run.sh prints it and a test reads it); a registration that carries
-- that code joins the device to the number's account (a new account for a
-- new number). A number that already has an account is the other-device
-- road: the code links the new device to that account, or, when the user
-- says no other device was ever registered, gives the number a new account.
-- An account's address book, as the user's phone uploaded it, may be put in
-- <vemba_dir>/address_books/<number>.xml (<number> the digits with the
-- country's dial code, e.g. 16505550123) or <device>.xml: <contact
-- first_name=.. last_name=..><phone_number country_code=..
-- subscriber_number=../></contact> elements. It is stored with the account
-- at its first sync; each of its contacts whose number has an account is sent
-- with that account's id. A call reaches an account's devices: the service
-- resolves the account id to them, wakes signed-out devices through the
-- connection manager (<service dir>/conmanager) and hands the woken
-- device's first presence to the caller. The calls it sees pass make up the
-- accounts' call logs and their unread missed calls.
--
-- Reply files override the service's answers for tests: the answer to a
-- request is read from <vemba_dir>/replies/<device>/<child element name>, or
-- else <vemba_dir>/replies/<child element name>. The file's first line is
-- the reply type ("result" or "error"), the rest the reply's child elements
-- as XML (the default namespace there is "jabber:client"; xmlns='' puts an
-- element in no namespace); a first line "silent" records the request and
-- answers nothing. A request whose child carries a decimal "offset" (the
-- pages of an address-book sync) first looks for <child>_at_<offset>. A
-- device with a folder of its own under replies/ is scripted by its test:
-- its requests without a reply file get an empty result. The service's
-- state follows every request all the same.
--
-- The client addresses these requests to the service with an empty "to".
-- Prosody's router refuses an empty address as malformed, so such a "to" is
-- dropped before routing (the request then goes to the account's own server,
-- which is the service here); the log still shows it as the client wrote it.

local st = require "util.stanza";
local jid_split = require "util.jid".split;
local xml = require "util.xml";
local filters = require "util.filters";
local json = require "util.json";
local random_bytes = require "util.random".bytes;
local hex = require "util.hex";
local lfs = require "lfs";

local xmlns_vemba = "xmpp:iq:vemba:1";
local dir = module:get_option_string("vemba_dir");
if not dir then
	module:log("error", "vemba_dir is not set; requests are neither recorded nor answered");
	return;
end
-- The folder of the whole local service (the TURN server's credential, the
-- connection manager's control port), the address it listens on and the
-- client's country table.
local service_dir = module:get_option_string("vemba_service_dir", dir .. "/../..");
local service_address = module:get_option_string("vemba_service_address", "127.0.0.1");
local country_table = module:get_option_string("vemba_country_table");

-- Replies and stored address books are small; anything larger is a broken
-- set-up.
local max_file_bytes = 256 * 1024;
-- How long the connection manager keeps a call for a device whose push link
-- is down: about as long as a call rings.
local push_hold_seconds = 75;
-- At most this many SMS to one number within the window.
local sms_limit, sms_window_seconds = 5, 300;

local devices = module:open_store("vemba_devices");
local accounts = module:open_store("vemba_accounts");
local numbers = module:open_store("vemba_numbers");
local emails = module:open_store("vemba_emails");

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

local function append_line(name, line)
	local file, err = io.open(dir .. "/" .. name, "a");
	if not file then
		module:log("error", "cannot write %s: %s", name, err);
		return false;
	end
	file:write(line, "\n");
	file:close();
	return true;
end

local function record(stanza)
	if empty_to[stanza] then stanza.attr.to = ""; end
	local text = tostring(stanza);
	if empty_to[stanza] then stanza.attr.to = nil; end
	append_line("requests.log", (text:gsub("\r", "&#13;"):gsub("\n", "&#10;")));
end

local function read_file(path)
	local file = io.open(path, "r");
	if not file then return nil; end
	local text = file:read(max_file_bytes + 1) or "";
	file:close();
	if #text > max_file_bytes then
		module:log("error", "%s is larger than %d bytes; ignored", path, max_file_bytes);
		return nil;
	end
	return text;
end

-- Only plain names: none may step out of the service's folders.
local function plain(name)
	return name ~= nil and name:match("^[%w_][%w_%-%.@]*$") ~= nil;
end

---------------------------------------------------------------------------
-- Reply files

local function open_reply(name, user)
	if plain(user) then
		local text = read_file(dir .. "/replies/" .. user .. "/" .. name);
		if text then return text; end
	end
	return read_file(dir .. "/replies/" .. name);
end

local function scripted(user)
	return plain(user) and lfs.attributes(dir .. "/replies/" .. user, "mode") == "directory";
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
	local text = open_reply(name, user);
	if not text then return nil; end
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

---------------------------------------------------------------------------
-- Numbers

-- Country id -> dial code, from the client's country table (the rows
-- {"Name", "dial code", "id", "iso"}).
local dial_codes = {};
do
	local text = country_table and read_file(country_table);
	for dial, id in (text or ""):gmatch('{"[^"]*", "(%d+)", "(%d+)", "%a*"}') do
		dial_codes[id] = dial;
	end
	if not next(dial_codes) then
		module:log("warn", "no country table at %s: numbers are taken as given", tostring(country_table));
	end
end

local function digits(text)
	return ((text or ""):gsub("%D", ""));
end

-- A number as the service keys it: the dial code and the national digits
-- (E.164 without "+"), and whether it can be a mobile number at all.
local function number_key(dial, subscriber)
	local national = digits(subscriber);
	dial = digits(dial);
	if dial ~= "" and national:sub(1, #dial) == dial and #national > #dial + 10 then
		national = national:sub(#dial + 1);
	end
	-- The trunk prefix a national number is dialled with (015112345678 in
	-- Germany is +49 15112345678); Italy keeps its leading 0.
	if dial ~= "39" then national = national:gsub("^0", ""); end
	local valid = #national >= 6 and #national + #dial <= 15 and (dial ~= "1" or #national == 10);
	return dial .. national, national, valid;
end

---------------------------------------------------------------------------
-- State

local function load(store, key)
	if not key or key == "" then return nil; end
	local data, err = store:get(key);
	if err then module:log("error", "cannot read %s of the %s store: %s", key, store.store or "?", err); end
	return data;
end

local function save(store, key, data)
	local ok, err = store:set(key, data);
	if not ok then module:log("error", "cannot store %s: %s", key, tostring(err)); end
	return ok;
end

local function new_account_id()
	-- Neither 32 nor 60 characters: a device's name has one of those
	-- lengths, and a client calls such a name directly.
	return "v" .. hex.encode(random_bytes(6));
end

local function device_of(user)
	return load(devices, user) or {};
end

local function account_of(device)
	return device.account and load(accounts, device.account), device.account;
end

-- The account that holds a number or an e-mail address, if any.
local function owner(store, key)
	local entry = load(store, key);
	local id = entry and entry.account;
	local account = id and load(accounts, id);
	return account, account and id;
end

local function email_key(email)
	return (email or ""):lower();
end

---------------------------------------------------------------------------
-- Registration and validation

local function reply_element(name, attr)
	attr = attr or {};
	attr.xmlns = xmlns_vemba;
	return st.stanza(name, attr);
end

local function registration_answer(kind, attr)
	attr = attr or {};
	attr.type = kind;
	return reply_element("vemba_registration", attr);
end

-- A registration from a device that has an account: its profile as the
-- settings saved it; a number or e-mail address of another account is
-- refused.
local function update_profile(user, device, account, account_id, contact)
	local email = contact.attr.primary_email;
	if email and email ~= "" and email_key(email) ~= email_key(account.email) then
		local holder, holder_id = owner(emails, email_key(email));
		if holder and holder_id ~= account_id then
			return registration_answer("failed", { reason = "This email address is already registered." });
		end
		if account.email and account.email ~= "" then save(emails, email_key(account.email), nil); end
		account.email = email;
		save(emails, email_key(email), { account = account_id });
	end
	if contact.attr.first_name then account.first = contact.attr.first_name; end
	if contact.attr.last_name then account.last = contact.attr.last_name; end
	save(accounts, account_id, account);
	return registration_answer("none", { account_id = account_id });
end

-- The device joins the number's account (a new one when the number has none
-- or the user chose not to link).
local function verify(user, device, link)
	local account, account_id = owner(numbers, device.number);
	if not (account and link) then
		if account then
			module:log("info", "number %s leaves account %s for a new one", device.number, account_id);
			account.number = nil;
			save(accounts, account_id, account);
		end
		account_id = new_account_id();
		account = { devices = {}, created = os.time() };
		save(numbers, device.number, { account = account_id });
	end
	account.number, account.national, account.dial, account.country =
		device.number, device.national, device.dial, device.country;
	account.first, account.last = device.first or account.first, device.last or account.last;
	if device.email and device.email ~= "" and email_key(device.email) ~= email_key(account.email) then
		if account.email and account.email ~= "" then save(emails, email_key(account.email), nil); end
		account.email = device.email;
		save(emails, email_key(device.email), { account = account_id });
	end
	account.devices = account.devices or {};
	account.devices[user] = os.time();
	save(accounts, account_id, account);
	-- A device that belonged to another account leaves it.
	if device.account and device.account ~= account_id then
		local old = load(accounts, device.account);
		if old and old.devices then
			old.devices[user] = nil;
			save(accounts, device.account, old);
		end
	end
	device.account, device.code, device.code_for = account_id, nil, nil;
	save(devices, user, device);
	module:log("info", "%s verified %s: account %s", user, device.number, account_id);
end

local function answer_registration(child, user)
	local contact = child:get_child("contact", xmlns_vemba);
	local device = device_of(user);
	local account, account_id = account_of(device);
	local subscriber = contact and contact.attr.primary_subscriber_number or "";
	if subscriber == "" then
		-- The request the client queues at every sign-in: nothing to verify.
		if account then return registration_answer("none", { account_id = account_id }); end
		return registration_answer("required");
	end
	local country = contact.attr.country_code or "";
	local key, national, valid = number_key(dial_codes[country] or "", subscriber);
	if not valid then
		return registration_answer("failed", { reason = "The mobile number is not valid." });
	end
	if account and account.number == key then
		return update_profile(user, device, account, account_id, contact);
	end
	local email = contact.attr.primary_email or "";
	if email ~= "" then
		local holder, holder_id = owner(emails, email_key(email));
		if holder and holder_id ~= account_id and holder.number ~= key then
			return registration_answer("failed", { reason = "This email address is already registered." });
		end
	end
	device.number, device.national, device.dial, device.country = key, national, dial_codes[country], country;
	device.first, device.last, device.email = contact.attr.first_name, contact.attr.last_name, email;
	local code = contact.attr.validation_code;
	if code and code ~= "" then
		if device.code and device.code_for == key and code == device.code then
			verify(user, device, contact.attr.link_accounts == "true");
			return registration_answer("accepted");
		end
		save(devices, user, device);
		return registration_answer("failed", { reason = "The verification code is not correct." });
	end
	save(devices, user, device);
	if owner(numbers, key) then
		-- Another device holds the number: the other-device road.
		return registration_answer("code_required");
	end
	return registration_answer("code_required_device");
end

local function sms_text(device)
	return "+" .. (device.dial or "") .. (device.national or device.number or "");
end

local function answer_send_validation_code(_, user)
	local device = device_of(user);
	if not device.number then
		return reply_element("send_validation_code", { type = "failed", reason = "No number to verify." });
	end
	local now, recent = os.time(), {};
	for _, sent in ipairs(device.sms or {}) do
		if now - sent < sms_window_seconds then recent[#recent + 1] = sent; end
	end
	if #recent >= sms_limit then
		device.sms = recent;
		save(devices, user, device);
		return reply_element("send_validation_code", { type = "rateLimited" });
	end
	local bytes = random_bytes(2);
	local code = string.format("%04d", (bytes:byte(1) * 256 + bytes:byte(2)) % 10000);
	recent[#recent + 1] = now;
	device.code, device.code_for, device.sms = code, device.number, recent;
	save(devices, user, device);
	append_line("sms.log", string.format("account=%s number=%s code=%s", user, sms_text(device), code));
	module:log("info", "SMS to %s for %s", sms_text(device), user);
	return reply_element("send_validation_code", { type = "ok" });
end

-- An invitation goes out to every invitee or to none: each needs an address
-- its kind can reach (an e-mail address, or a number of 3 to 15 digits). What
-- would be sent is appended to invites.log as
-- "account=<device> kind=<type> to=<address>"; a refusal is an IQ error whose
-- text says why.
local function invite_address(kind, invitee)
	local email = invitee.attr.email or "";
	local number = (invitee.attr.subscriber_number or ""):gsub("[%s%-%(%)]", "");
	if kind ~= "sms" and email ~= "" then
		if email:match("^[^%s@]+@[^%s@]+%.[^%s@]+$") then return email; end
		return nil, "This email address is not valid: " .. email;
	end
	if number ~= "" then
		local digits = number:match("^%+?(%d+)$");
		if digits and #digits >= 3 and #digits <= 15 then return number; end
		return nil, "This phone number is not valid: " .. number;
	end
	return nil, kind == "sms" and "An invitee has no phone number." or "An invitee has no email address or phone number.";
end

local function answer_vemba_invite(child, user)
	local kind = child.attr.type or "";
	if kind ~= "sms" and kind ~= "email" and kind ~= "server_delivery" then
		return nil, "This kind of invitation cannot be sent.";
	end
	local addresses = {};
	for invitee in child:childtags("invitee", xmlns_vemba) do
		local address, reason = invite_address(kind, invitee);
		if not address then return nil, reason; end
		addresses[#addresses + 1] = address;
	end
	if #addresses == 0 then return nil, "No one to invite."; end
	for _, address in ipairs(addresses) do
		append_line("invites.log", string.format("account=%s kind=%s to=%s", user, kind, address));
	end
	return nil;
end

local function remember_token(user, element)
	local token = element and (element.attr.device_token or element:get_text());
	if not token or token == "" then return; end
	local device = device_of(user);
	if device.token == token then return; end
	device.token, device.token_type = token, element.attr.device_token_type;
	save(devices, user, device);
end

local function answer_validation(child, user)
	remember_token(user, child:get_child("version", xmlns_vemba));
	local device = device_of(user);
	local account, account_id = account_of(device);
	local attr = { account_status = "0", timestamp = tostring(os.time()) };
	if account then
		attr.account_id = account_id;
		account.devices = account.devices or {};
		account.devices[user] = os.time();
		save(accounts, account_id, account);
	end
	return reply_element("vemba_validation", attr);
end

local function answer_device_token(child, user)
	remember_token(user, child);
	return nil;
end

local function answer_linking_status(_, user)
	local device = device_of(user);
	local account, account_id = account_of(device);
	local holder, holder_id = owner(numbers, account and account.number or device.number);
	local status = "SELF";
	if holder and holder_id ~= account_id then status = "PC"; end
	return reply_element("vemba_linking_status", { status = status });
end

---------------------------------------------------------------------------
-- Contacts

local function contact_element(name, entry)
	local element = reply_element(name, { first_name = entry.first or "", last_name = entry.last or "" });
	for _, phone in ipairs(entry.phones or {}) do
		element:tag("phone_number", { xmlns = xmlns_vemba, country_code = phone[1], subscriber_number = phone[2] }):up();
	end
	for _, email in ipairs(entry.emails or {}) do
		element:tag("email", { xmlns = xmlns_vemba }):text(email):up();
	end
	return element;
end

-- An uploaded address book: <contact> elements with <phone_number> and
-- <email> children.
local function parse_book(text, whose)
	local book = xml.parse("<contacts xmlns='" .. xmlns_vemba .. "'>" .. text .. "</contacts>");
	if not book then
		module:log("error", "the address book of %s is not XML", whose);
		return nil;
	end
	local entries = {};
	for contact in book:childtags("contact") do
		local entry = { first = contact.attr.first_name, last = contact.attr.last_name, phones = {}, emails = {} };
		for phone in contact:childtags("phone_number") do
			entry.phones[#entry.phones + 1] = { phone.attr.country_code or "", phone.attr.subscriber_number or "" };
		end
		for email in contact:childtags("email") do entry.emails[#entry.emails + 1] = email:get_text(); end
		entries[#entries + 1] = entry;
	end
	return entries;
end

-- The account's stored address book; one uploaded for its number (or for
-- the device) is taken in at the first look.
local function address_book(account, account_id, user)
	if account.book then return account.book; end
	for _, name in ipairs({ account.number, user }) do
		local text = plain(name) and read_file(dir .. "/address_books/" .. name .. ".xml");
		local book = text and parse_book(text, name);
		if book then
			account.book = book;
			save(accounts, account_id, account);
			return book;
		end
	end
	return {};
end

local function answer_address_book_sync(child, user)
	local reply = reply_element("address_book_sync", {
		type = "standalone", version = "1", next_offset = "0", request_id = child.attr.request_id or "0" });
	local contacts = reply:tag("contacts", { xmlns = xmlns_vemba });
	local account, account_id = account_of(device_of(user));
	if not account then return reply; end
	for _, entry in ipairs(address_book(account, account_id, user)) do
		local element = contact_element("contact", entry);
		if entry.account then element.attr.account_id = entry.account; end
		for _, phone in ipairs(entry.phones or {}) do
			local _, found = owner(numbers, (number_key(phone[1], phone[2])));
			if found and found ~= account_id then element.attr.account_id = found; end
		end
		contacts:add_child(element);
	end
	return reply;
end

-- The searcher's own account is no find: the service answers with a message
-- (code 1) instead.
local function found_answer(holder_id, holder, echo, own_id)
	local reply = reply_element("contact_search");
	if holder and holder_id == own_id then
		reply:tag("status", { xmlns = xmlns_vemba, code = "1" })
			:tag("msg", { xmlns = xmlns_vemba }):text("This is your own account."):up():up();
	elseif holder then
		reply:tag("status", { xmlns = xmlns_vemba, code = "0" }):up();
		reply:tag("account_info", { xmlns = xmlns_vemba, account_id = holder_id,
			first_name = holder.first or "", last_name = holder.last or "" }):up();
	else
		reply:tag("status", { xmlns = xmlns_vemba, code = "2" }):up();
	end
	reply:add_child(echo);
	return reply;
end

local function answer_contact_search(child, user)
	local _, own_id = account_of(device_of(user));
	local email = child:get_child("email", xmlns_vemba);
	if email then
		local holder, holder_id = owner(emails, email_key(email:get_text()));
		return found_answer(holder_id, holder, st.clone(email), own_id);
	end
	local phone = child:get_child("phone_number", xmlns_vemba) or st.stanza("phone_number", { xmlns = xmlns_vemba });
	local key = number_key(dial_codes[phone.attr.country_id or ""] or "", phone.attr.subscriber_number);
	local holder, holder_id = owner(numbers, key);
	return found_answer(holder_id, holder, st.clone(phone), own_id);
end

local function answer_contact_addition(child, user)
	local info = child:get_child("account_info", xmlns_vemba);
	local account, account_id = account_of(device_of(user));
	local added = info and load(accounts, info.attr.account_id);
	if account and added then
		local book = address_book(account, account_id, user);
		local known = false;
		for _, entry in ipairs(book) do
			if entry.account == info.attr.account_id then known = true; end
		end
		if not known then
			book[#book + 1] = { first = info.attr.first_name or added.first, last = info.attr.last_name or added.last,
				account = info.attr.account_id, phones = { { added.dial or "", added.national or "" } }, emails = {} };
			account.book = book;
			save(accounts, account_id, account);
		end
	end
	return reply_element("contact_addition");
end

-- The desktop sends no address book of its own to filter: the service knows
-- its users' books (address_book_sync), and a filtering pass finds nothing
-- more.
local function answer_filter_account()
	return reply_element("filter_account");
end

local function answer_resolve(child)
	local reply = reply_element("filter_contact_by_account_id");
	local wanted = child.attr.account_id or "";
	local account = load(accounts, wanted);
	if account then
		for device in pairs(account.devices or {}) do
			reply:tag("device", { xmlns = xmlns_vemba }):text(device):up();
		end
	elseif load(devices, wanted) then
		reply:tag("device", { xmlns = xmlns_vemba }):text(wanted):up();
	end
	return reply;
end

---------------------------------------------------------------------------
-- Calls

local function turn_settings()
	local text = read_file(service_dir .. "/coturn/credentials.json");
	local data = text and json.decode(text);
	if not data or not data.turn_port then
		module:log("warn", "no TURN server credential in %s/coturn", service_dir);
		return nil;
	end
	return {
		server = string.format("%s:%d,", service_address, data.turn_port),
		auth = string.format("%s:%s", data.username or "", data.password or ""),
		port = tostring(data.turn_port) };
end

-- What the service agrees for a call between two desktops, from the values
-- the callee offers (a list such as "0,1,2" per name): the preferred value
-- when offered, else the first offered. Wideband speech is 1 (Speex at
-- 16 kHz), preferred to the 8 kHz codecs that the clients offer beside it:
-- 0 (Speex) and 2 (iLBC).
local preferred = { videoenc = "2", videodec = "2", audio = "1", dynamic_idr = "1" };

local function agreed(offer)
	local result = {};
	for name, value in pairs(preferred) do
		local list = offer and offer.attr[name];
		if not list or list == "" then
			result[name] = value;
		else
			result[name] = nil;
			for item in list:gmatch("[^,]+") do
				if item == value then result[name] = value; end
			end
			result[name] = result[name] or list:match("^[^,]+");
		end
	end
	return result;
end

-- The deployment's tuning of calls on real links (the rate decision's
-- thresholds and steps and the like): "name = value" lines of the file the
-- option names, served as attributes of the dynamic configuration.
local call_tuning_file = module:get_option_string("vemba_call_tuning");

local function call_tuning()
	local tuning = {};
	local text = call_tuning_file and read_file(call_tuning_file) or "";
	for line in text:gmatch("[^\n]+") do
		local name, value = (line:gsub("#.*", "")):match("^%s*([%w_]+)%s*=%s*(%S+)%s*$");
		if name then tuning[name] = value; end
	end
	return tuning;
end

local function answer_dynamic_cfg(child)
	local reply = reply_element("dynamic_cfg");
	local turn = turn_settings();
	if turn then
		local attr = { xmlns = xmlns_vemba, turnserver = turn.server, turnauth = turn.auth, port = turn.port };
		for name, value in pairs(call_tuning()) do
			if attr[name] == nil and name ~= "call_cfg" then attr[name] = value; end
		end
		reply:tag("turnserver", attr):up();
	end
	reply:tag("audio_config", { xmlns = xmlns_vemba }):up();
	local config = agreed(child:get_child("extendedconfig", xmlns_vemba));
	for _, endpoint in ipairs({ "callee", "caller" }) do
		local attr = { xmlns = xmlns_vemba, type = "result", endpoint = endpoint };
		for name, value in pairs(config) do attr[name] = value; end
		reply:tag("extendedconfig", attr):up();
	end
	return reply;
end

local function answer_turnserver()
	local turn = turn_settings();
	if not turn then return reply_element("turnserver"); end
	return reply_element("turnserver", { turnserver = turn.server, turnauth = turn.auth });
end

-- One command to the connection manager's control port; its answer line.
local function conmanager(command)
	local port = tonumber((read_file(service_dir .. "/conmanager/control_port") or ""):match("%d+"));
	if not port then
		module:log("warn", "no connection manager in %s/conmanager", service_dir);
		return nil;
	end
	local socket = require "socket";
	local link = socket.tcp();
	link:settimeout(2);
	local ok, err = link:connect(service_address, port);
	if ok then ok, err = link:send(json.encode(command) .. "\n"); end
	local answer;
	if ok then answer, err = link:receive("*l"); end
	link:close();
	if not answer then module:log("error", "connection manager: %s", tostring(err)); end
	return answer;
end

-- Requesters of pushes to signed-out devices, by the recipient's bare
-- address: the woken device's first presence goes to them, as a contact's
-- presence would.
local waiting_for = {};

-- The presences of the signed-in sessions of the push's recipient, to the
-- requester; a signed-out device is woken through the connection manager
-- and the requester waits for its presence.
local function push_call(stanza, origin)
	local recipient = stanza.tags[1]:get_child("recipient", xmlns_vemba);
	if not recipient or not origin.full_jid then return; end
	local node, host = jid_split(recipient:get_text() or "");
	if not node or not host then return; end
	local owner_host = prosody.hosts[host] and prosody.hosts[host].sessions;
	local user = owner_host and owner_host[node];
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
	if sent then return; end
	local bare = node .. "@" .. host;
	waiting_for[bare] = waiting_for[bare] or {};
	waiting_for[bare][origin.full_jid] = true;
	module:log("info", "push for signed-out %s: %s waits for its presence", bare, origin.full_jid);
	local answer = conmanager({ cmd = "call", user = node, id = hex.encode(random_bytes(4)),
		from = origin.username, call_id = recipient.attr.uniqueid or "",
		session_id = recipient.attr.session_id or "", kind = 0, hold = push_hold_seconds });
	if answer and answer ~= "ok" then module:log("warn", "push to %s: %s", node, answer); end
end

local function cancel_push(child)
	if child.attr.cancel_push == "0" then return; end
	local node = jid_split(child.attr.call_to or "") or child.attr.call_to;
	if not node or node == "" then return; end
	conmanager({ cmd = "cancel", user = node, call_id = child.attr.call_id or "" });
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

---------------------------------------------------------------------------
-- Call log

-- The service keeps each account's calls as it saw them pass: a call begins
-- with the caller's push request or its first session initiate, reaches the
-- callee's devices (its legs), is answered when a callee accepts and ends
-- when the answered leg is terminated, or, unanswered, when every leg is
-- rejected, terminated or its push cancelled. The ended call goes into both
-- accounts' logs; a call nobody answered counts as an unread missed call
-- of the callee's account, unless its user declined it (a device that
-- turns a call down because it is in another one has not declined it).
local call_logs = module:open_store("vemba_call_logs");
local xmlns_session = "http://www.google.com/session";
local now = require "util.time".now;

-- The newest calls kept per account: more than any client asks for.
local max_logged_calls = 100;

local call_types = { incoming = "0", missed = "1", outgoing = "2", unanswered = "3" };

-- Calls under way, by "<caller device>|<call id>"; lost with a restart, as
-- the calls themselves are.
local live_calls = {};

local function call_key(caller, call_id)
	return caller .. "|" .. (call_id or "");
end

local function log_of(account_id)
	local log = load(call_logs, account_id) or {};
	log.calls, log.unread, log.stamp = log.calls or {}, log.unread or 0, log.stamp or 0;
	return log;
end

-- A new version of the unread count: the client takes a count only with a
-- stamp above the one it holds, and its own clearing advances that by one.
local function next_stamp(log)
	log.stamp = math.max(log.stamp + 1, math.floor(now() * 1000));
end

local function log_call(account_id, entry, missed)
	local log = log_of(account_id);
	table.insert(log.calls, 1, entry);
	while #log.calls > max_logged_calls do log.calls[#log.calls] = nil; end
	if missed then
		log.unread = log.unread + 1;
		next_stamp(log);
	end
	save(call_logs, account_id, log);
end

-- One side's entry of an ended call: the peer as the service knows it.
local function call_entry(call, peer, peer_name, kind, duration)
	local account_id = device_of(peer).account;
	local account = account_id and load(accounts, account_id) or {};
	local name = table.concat({ account.first or "", account.last or "" }, " "):match("^%s*(.-)%s*$");
	if name == "" then name = peer_name or ""; end
	return { peer = peer .. "@" .. module.host, account = account_id or "", name = name,
		first = account.first or peer_name or "", last = account.last or "",
		phone = account.national or "", email = account.email or "", kind = kind,
		start = call.start, duration = duration, id = call.id };
end

local function end_call(key)
	local call = live_calls[key];
	if not call then return; end
	live_calls[key] = nil;
	local callee = call.answered_by or call.first_leg;
	if not callee then return; end
	local answered = call.answered_by ~= nil;
	local duration = answered and math.max(0, os.time() - call.answered_at) or 0;
	module:log("info", "call %s from %s to %s ended: %s, %d s", call.id, call.caller, callee,
		answered and "answered" or "not answered", duration);
	local caller_account, callee_account = device_of(call.caller).account, device_of(callee).account;
	if caller_account then
		log_call(caller_account, call_entry(call, callee, nil,
			answered and call_types.outgoing or call_types.unanswered, duration));
	end
	if callee_account then
		log_call(callee_account, call_entry(call, call.caller, call.caller_name,
			answered and call_types.incoming or call_types.missed, duration), not answered and not call.declined);
	end
end

-- The call from a caller's device with this id, begun if new; the callee's
-- device becomes one of its legs.
local function call_leg(caller, call_id, callee, caller_name)
	local key = call_key(caller, call_id);
	local call = live_calls[key];
	if not call then
		call = { caller = caller, id = call_id or "", start = os.time(), legs = {} };
		live_calls[key] = call;
	end
	if caller_name and caller_name ~= "" then call.caller_name = caller_name; end
	if callee and not call.legs[callee] and not call.answered_by then
		call.legs[callee] = true;
		call.first_leg = call.first_leg or callee;
	end
	return call, key;
end

-- A leg that ended: the whole call once it was the answered one, or once no
-- leg of an unanswered call is left.
local function drop_leg(key, callee)
	local call = live_calls[key];
	if not call then return; end
	call.legs[callee] = nil;
	if call.answered_by == callee or (not call.answered_by and next(call.legs) == nil) then end_call(key); end
end

local function in_call(device)
	for _, call in pairs(live_calls) do
		if call.answered_by and (call.caller == device or call.answered_by == device) then return true; end
	end
	return false;
end

-- The call-session stanzas between two devices, as they pass.
module:hook("pre-iq/full", function(event)
	local stanza = event.stanza;
	if stanza.attr.type ~= "set" then return; end
	local session = stanza:get_child("session", xmlns_session);
	local from_node = event.origin.username;
	local to_node = jid_split(stanza.attr.to or "");
	if not session or not from_node or not to_node then return; end
	local caller = jid_split(session.attr.initiator or "");
	if not caller then return; end
	local call_id = session.attr.call_id;
	if not call_id or call_id == "" then call_id = session.attr.id; end
	local kind = session.attr.type;
	local from_caller = from_node == caller;
	local callee = from_caller and to_node or from_node;
	if kind == "initiate" and from_caller then
		call_leg(caller, call_id, callee, session.attr.identification);
		return;
	end
	local key = call_key(caller, call_id);
	local call = live_calls[key];
	if not call then return; end
	if kind == "accept" and not from_caller and not call.answered_by then
		call.answered_by, call.answered_at = callee, os.time();
	elseif kind == "reject" or kind == "terminate" then
		if kind == "reject" and not from_caller and not call.answered_by and not in_call(callee) then
			call.declined = true;
		end
		drop_leg(key, callee);
	end
end, 100);

-- A caller that signs out ends its calls; so does the callee that answered.
module:hook("resource-unbind", function(event)
	local node = event.session.username;
	if not node then return; end
	for key, call in pairs(live_calls) do
		if call.caller == node or call.answered_by == node then end_call(key); end
	end
end);

local function answer_push_request(child, user)
	local recipient = child:get_child("recipient", xmlns_vemba);
	local callee = recipient and jid_split(recipient:get_text() or "");
	if callee then call_leg(user, recipient.attr.uniqueid, callee, recipient.attr.caller); end
	return nil;
end

local function answer_call_terminate(child, user)
	local callee = jid_split(child.attr.call_to or "") or child.attr.call_to;
	if callee and callee ~= "" then drop_leg(call_key(user, child.attr.call_id), callee); end
	return nil;
end

local function unread_answer(log)
	local reply = reply_element("unread_missed_call_number");
	reply:tag("number", { xmlns = xmlns_vemba }):text(tostring(log.unread)):up();
	-- In no namespace: the client reads the stamp only there.
	reply:tag("timestamp", { xmlns = "" }):text(string.format("%d", log.stamp)):up();
	return reply;
end

local function clear_unread(account_id, log)
	if log.unread == 0 then return; end
	log.unread = 0;
	next_stamp(log);
	save(call_logs, account_id, log);
end

-- A device without an account has no calls of the service's: it gets an
-- empty result, which leaves its own records as they are.
local function answer_unread_missed_calls(child, user)
	local account_id = device_of(user).account;
	if not account_id then return nil; end
	local log = log_of(account_id);
	if child.attr.type == "clear" then clear_unread(account_id, log); end
	return unread_answer(log);
end

-- The newest calls, as many as asked for (all when the length is missing or
-- not a number).
local function call_log_answer(log, length)
	local reply = reply_element("call_log", { success = "1" });
	local wanted = tonumber(length or "") or #log.calls;
	for index, entry in ipairs(log.calls) do
		if index > wanted then break; end
		reply:tag("call", { xmlns = xmlns_vemba, peerid = entry.peer, accountid = entry.account,
			display_name = entry.name, first_name = entry.first, last_name = entry.last, phone = entry.phone,
			email = entry.email, call_type = entry.kind, starttime = string.format("%d", entry.start),
			duration = string.format("%d", entry.duration), callid = entry.id }):up();
	end
	return reply;
end

-- A fetch (with "clear_badge" "true" the missed calls count as read), the
-- deletion of the whole log ("clear") or of the calls named by peer and start
-- time ("delete_and_query", answered with what is left).
local function answer_call_log(child, user)
	local account_id = device_of(user).account;
	if not account_id then return nil; end
	local log = log_of(account_id);
	local kind = child.attr.type;
	if kind == "clear" then
		log.calls = {};
		save(call_logs, account_id, log);
		return call_log_answer(log, 0);
	elseif kind == "delete_and_query" then
		local doomed = {};
		for call in child:childtags("call", xmlns_vemba) do
			local peer = call.attr.peerid or "";
			doomed[(jid_split(peer) or peer) .. "|" .. (call.attr.starttime or "")] = true;
		end
		local kept = {};
		for _, entry in ipairs(log.calls) do
			if not doomed[jid_split(entry.peer) .. "|" .. string.format("%d", entry.start)] then
				kept[#kept + 1] = entry;
			end
		end
		log.calls = kept;
		save(call_logs, account_id, log);
	elseif child.attr.clear_badge == "true" then
		clear_unread(account_id, log);
	end
	return call_log_answer(log, child.attr.length);
end

---------------------------------------------------------------------------
-- Dispatch

-- The service's answer to each request child (nil: an empty result; nil and a
-- reason: an error that says why).
local answers = {
	vemba_validation = answer_validation,
	vemba_registration = answer_registration,
	send_validation_code = answer_send_validation_code,
	device_token = answer_device_token,
	vemba_linking_status = answer_linking_status,
	address_book_sync = answer_address_book_sync,
	contact_search = answer_contact_search,
	contact_addition = answer_contact_addition,
	filter_account = answer_filter_account,
	filter_contact_by_account_id = answer_resolve,
	dynamic_cfg = answer_dynamic_cfg,
	turnserver = answer_turnserver,
	oob_notification = answer_push_request,
	vemba_call_terminate = answer_call_terminate,
	call_log = answer_call_log,
	unread_missed_call_number = answer_unread_missed_calls,
	vemba_invite = answer_vemba_invite,
};

local function handle(event)
	local stanza = event.stanza;
	if not is_service_request(stanza) then return; end
	local child = stanza.tags[1];
	record(stanza);
	local user = event.origin.username;
	local own, refusal;
	local answer = answers[child.name];
	if answer and user then
		local ok, result, reason = pcall(answer, child, user);
		if ok then
			own, refusal = result, reason;
		else
			module:log("error", "answering %s of %s: %s", child.name, user, tostring(result));
		end
	end
	if child.name == "vemba_call_terminate" then cancel_push(child); end

	local reply_type, wrapper;
	local offset = child.attr.offset;
	if offset and offset:match("^%d+$") then
		reply_type, wrapper = configured_reply(child.name .. "_at_" .. offset, user);
	end
	if not reply_type then reply_type, wrapper = configured_reply(child.name, user); end
	if reply_type == "silent" then
		module:log("debug", "staying silent on %s", child.name);
		return true;
	end
	local reply = st.reply(stanza);
	if reply_type then
		reply.attr.type = reply_type;
		for _, tag in ipairs(wrapper.tags) do reply:add_child(st.clone(tag)); end
	elseif refusal and not scripted(user) then
		reply = st.error_reply(stanza, "modify", "not-acceptable", refusal);
	elseif own and not scripted(user) then
		reply:add_child(own);
	end
	event.origin.send(reply);
	if child.name == "oob_notification" then push_call(stanza, event.origin); end
	return true;
end

-- Ahead of mod_iq, which would answer "service-unavailable".
module:hook("iq/self", handle, 10);
module:hook("iq/host", handle, 10);
