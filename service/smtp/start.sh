#!/usr/bin/env bash
# Starts the local mail server (an SMTP sink) as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: sink.pid, sink.log, "port" (picked
# free by the sink), mail/ (the messages stored since this start), log_mail.json (the client's
# "log_mail" settings for this sink) and sink.json (the same under the key
# "log_mail", with "mail_dir"), for the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Everything of the instance is this user's alone.
umask 077
"$here/../private_folder.sh" "$1"
dir=$(cd "$1" && pwd)
login=vembalog
password='Pexrulo!'
sender=vembalog@vemba.test
python=/usr/bin/python3
address=${VEMBA_SERVICE_ADDRESS:-127.0.0.1}

"$python" -c 'import aiosmtpd' 2>/dev/null ||
  { echo "python3-aiosmtpd is not installed (tools/install-deps.sh)" >&2; exit 1; }

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"
# Each start begins with no stored mail (a test run sends megabytes).
rm -rf "$dir/mail"
mkdir -p "$dir/mail"

. "$here/../launch.sh"
launch "smtp sink" "$dir/sink.pid" "$dir/sink.log" "$dir/port" \
  "$python" "$here/smtp_sink.py" "$dir" "$login" "$password"
port=$(cat "$dir/port")
cat > "$dir/log_mail.json" <<JSON
{
    "server": "$address",
    "port": $port,
    "login": "$login",
    "password": "$password",
    "sender": "$sender"
  }
JSON
cat > "$dir/sink.json" <<JSON
{
  "log_mail": $(cat "$dir/log_mail.json"),
  "mail_dir": "$dir/mail"
}
JSON
echo "smtp sink on $address:$port (pid $pid, folder $dir)"
