#!/usr/bin/env bash
# Prepares the demo on the private server that run.sh started: the global and
# the entity database with the demo rows (scripts/demo-schema.sql), the
# application's own database account, and "db.ini" beside the executable.
# Safe to run again: nothing is duplicated, and the passwords are kept.
#   scripts/demo-setup.sh <directory of the executable>
# Needs varnoth-passform and varnoth-datasnap.ini in that directory, and the
# server's connection in VARNOTH_TEST_DB_* (scripts/mariadb-local.sh env).
#
# The application's account may only read the global database and read and
# write the entity one; its random password is kept only in db.ini (mode 600)
# and the server. The demo users' plain passwords are random at the first run
# and kept in demo-accounts (mode 600) beside db.ini, never in the repository.
set -euo pipefail
exe_dir=${1:?usage: $0 <directory of the executable>}
: "${VARNOTH_TEST_DB_SOCKET:?start the server first (scripts/mariadb-local.sh start)}"
: "${VARNOTH_TEST_DB_PORT:?start the server first (scripts/mariadb-local.sh start)}"
root=$(cd "$(dirname "$0")/.." && pwd)
exe_dir=$(cd "$exe_dir" && pwd)

global_db=varnoth_global
entity_db=varnoth_entity
app_user=varnoth_app
db_ini=$exe_dir/db.ini
accounts=$exe_dir/demo-accounts
deployment=$exe_dir/varnoth-datasnap.ini
passform=$exe_dir/varnoth-passform

[ -x "$passform" ] || { echo "demo: $passform is missing (build the target varnoth-passform)" >&2; exit 1; }
[ -f "$deployment" ] || { echo "demo: $deployment is missing (scripts/secrets-init.sh creates it)" >&2; exit 1; }

sql() { mariadb --no-defaults --protocol=socket -S "$VARNOTH_TEST_DB_SOCKET" -uroot "$@"; }

random_chars() {
  local pool=""
  while [ "${#pool}" -lt "$1" ]; do pool+=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9'); done
  printf '%s' "${pool:0:$1}"
}

# The value of a key in db.ini, empty when the file or the key is absent.
ini_value() {
  [ -f "$db_ini" ] || return 0
  sed -n "s/^$1=//p" "$db_ini" | head -n 1
}

# The plain passwords of the demo users: made once, then re-used.
if [ ! -s "$accounts" ]; then
  (umask 077; printf 'demo %s\nother %s\n' "$(random_chars 16)" "$(random_chars 16)" >"$accounts")
fi
chmod 600 "$accounts"
plain_of() { awk -v a="$1" '$1 == a { print $2 }' "$accounts"; }
stored_form() {
  plain_of "$1" | "$passform" "$deployment" | awk '$1 == "stored" { print $2 }'
}
demo_form=$(stored_form demo)
other_form=$(stored_form other)
[ -n "$demo_form" ] && [ -n "$other_form" ] || { echo "demo: varnoth-passform gave no stored form" >&2; exit 1; }

# The forms hold only letters, digits, "=", "+" and "/": safe in a literal and
# with "|" as sed's separator.
sed -e "s|@GLOBAL_DB@|$global_db|g" -e "s|@ENTITY_DB@|$entity_db|g" \
  -e "s|@DEMO_FORM@|$demo_form|g" -e "s|@OTHER_FORM@|$other_form|g" "$root/scripts/demo-schema.sql" | sql
# The rows are inserted only once; the forms follow the deployment file's
# current keys.
sql <<SQL
UPDATE $global_db.users SET Password='$demo_form' WHERE Id='usr00demo1';
UPDATE $global_db.users SET Password='$other_form' WHERE Id='usr0other1';
SQL

app_password=
[ "$(ini_value User)" = "$app_user" ] && app_password=$(ini_value Password)
[ -n "$app_password" ] || app_password=$(random_chars 24)
for host in localhost 127.0.0.1; do
  sql <<SQL
CREATE USER IF NOT EXISTS '$app_user'@'$host';
ALTER USER '$app_user'@'$host' IDENTIFIED VIA mysql_native_password USING PASSWORD('$app_password');
REVOKE ALL PRIVILEGES, GRANT OPTION FROM '$app_user'@'$host';
GRANT SELECT ON $global_db.* TO '$app_user'@'$host';
GRANT SELECT, INSERT, UPDATE, DELETE ON $entity_db.* TO '$app_user'@'$host';
SQL
done

tmp=$(mktemp "$exe_dir/.db.ini.XXXXXX")
trap 'rm -f "$tmp"' EXIT
chmod 600 "$tmp"
cat >"$tmp" <<INI
[DatabaseConnection]
Provider=MySQL
Server=127.0.0.1
User=$app_user
Password=$app_password
Port=$VARNOTH_TEST_DB_PORT

[GlobalDatabase]
Database=$global_db
INI
mv "$tmp" "$db_ini"
trap - EXIT
echo "demo: databases $global_db and $entity_db ready; wrote $db_ini"
