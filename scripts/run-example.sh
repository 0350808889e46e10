#!/usr/bin/env bash
# Installs what Halvora needs, builds it, and runs HalvoraService on the
# example configuration (examples/halvora.conf) in a temporary drive root,
# with the simulated disc-publisher job software, the simulated order
# software of the disc producer, the simulated software of
# the job-file publisher, the simulated vendor library of the disc
# production system (as Rimage.dll beside the program) and the example book
# (examples/book). It shows what happened to the book, then leaves the service
# running until Ctrl-C; drop more books into the books folder meanwhile. The
# run ends with the service: after Ctrl-C, or as soon as the service ends by
# itself; either way it says so, and its exit status is the service's.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/setup.sh"
cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$repo/build" -j "$(nproc)" --target HalvoraService fake-ptburn fake-tdbridge fake-netpublisher fake-rimage

root=$(mktemp -d "${TMPDIR:-/tmp}/halvora-example-XXXXXX")
export HALVORA_DRIVE_ROOT="$root/drives"
# Where a producer without a "Work Folder" would work; systemd sets it for
# an installed service.
export STATE_DIRECTORY="$root/state"
service="$root/service"
books="$HALVORA_DRIVE_ROOT/c/KVBBooks"
jobs="$HALVORA_DRIVE_ROOT/c/PTBurnJobs"
orders="$HALVORA_DRIVE_ROOT/c/EPSON/TDBridge/Orders"
netpublisher="$HALVORA_DRIVE_ROOT/c/Halvora 4/Work/NetPublisher"
database="$HALVORA_DRIVE_ROOT/c/Halvora 4/Library/halvora.sqlite"
mkdir -p "$service" "$books"
# The service reads halvora.conf beside its own program and writes its log there.
cp "$repo/build/bin/HalvoraService" "$repo/examples/halvora.conf" "$service/"
# The production system's library: its "Rimage DLL 64bit" is blank, so the
# service takes Rimage.dll from its own folder; the library journals each call.
cp "$repo/build/bin/fake-rimage.so" "$service/Rimage.dll"
export FAKE_RIMAGE_JOURNAL="$root/rimage.journal"
log="$service/halvora.$(date +%Y%m%d).log"

pids=()  # the simulated device software
service_pid=""
service_status=""  # set once the service has ended and been waited for
# Ends the run: the service first, unless it has ended already, then the
# simulated device software. The script exits with the service's status.
finish() {
  trap - INT TERM EXIT
  echo
  if [ -n "$service_pid" ] && [ -z "$service_status" ]; then
    echo "== Stopping HalvoraService"
    kill -TERM "$service_pid" 2>/dev/null || true
    local status=0
    wait "$service_pid" || status=$?
    service_status=$status
  fi
  if [ -n "$service_status" ]; then
    echo "== HalvoraService ended with exit status $service_status"
    if [ "$service_status" != 0 ]; then
      echo "-- its log: $log"
      echo "-- its standard error: $root/service.stderr"
    fi
  fi
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  echo "Everything the run wrote stays in $root"
  exit "${service_status:-1}"
}
trap finish INT TERM EXIT
# Whether the service has ended by itself; waits for it then.
service_ended() {
  kill -0 "$service_pid" 2>/dev/null && return 1
  local status=0
  wait "$service_pid" || status=$?
  service_status=$status
  echo "== HalvoraService has ended by itself"
}

"$repo/build/bin/fake-ptburn" --jobs "$jobs" --step-ms 1500 --journal "$root/ptburn.journal" &
pids+=($!)
"$repo/build/bin/fake-tdbridge" --orders "$orders" --step-ms 1500 --journal "$root/tdbridge.journal" &
pids+=($!)
# It keeps a copy of each job file and merge text it takes: the producer
# deletes its own once the job is done.
"$repo/build/bin/fake-netpublisher" --jobs "$netpublisher" --step-ms 1500 \
  --journal "$root/netpublisher.journal" --keep "$root/netpublisher-jobs" &
pids+=($!)
"$service/HalvoraService" 2>"$root/service.stderr" &
service_pid=$!

echo "== HalvoraService runs in $service, drive root $HALVORA_DRIVE_ROOT"
# The image first, the RMF last: the service takes a book once its RMF is there.
cp "$repo/examples/book/C12345_del2.iso" "$books/"
cp "$repo/examples/book/C12345.rmf" "$books/"
echo "== Delivered the example book to $books:"
ls -1 "$repo/examples/book"

show_folders() {
  echo "-- books folder:  $(cd "$books" && ls -1 | tr '\n' ' ')"
  echo "-- job folder:    $(cd "$jobs" 2>/dev/null && ls -1 | tr '\n' ' ')"
  echo "-- order folder:  $(cd "$orders" 2>/dev/null && ls -1 | tr '\n' ' ')"
}

# Follow the book until the service has deleted its files again.
seen_lock=""
for _ in $(seq 1 60); do
  sleep 1
  if service_ended; then break; fi
  if [ -z "$seen_lock" ] && ls "$books"/*.processing >/dev/null 2>&1; then
    seen_lock=$(ls "$books"/*.processing)
    echo "== Locked and renamed to a GUID name; the lock file $(basename "$seen_lock"):"
    cat "$seen_lock" | tr -d '\r'
  fi
  show_folders
  if [ -n "$seen_lock" ] && [ -z "$(ls -A "$books")" ]; then break; fi
done

request=$(ls "$jobs"/*.JRQ 2>/dev/null | head -n 1 || true)
if [ -n "$request" ]; then
  echo "== The job request $(basename "$request") (Windows-1252 with CR LF, shown as UTF-8):"
  iconv -f WINDOWS-1252 -t UTF-8 "$request" | tr -d '\r'
fi
nwp=$(ls "$root/netpublisher-jobs"/*.NWP 2>/dev/null | head -n 1 || true)
if [ -n "$nwp" ]; then
  echo "== The job file $(basename "$nwp") and its merge text (Windows-1252 with CR LF, shown as UTF-8):"
  iconv -f WINDOWS-1252 -t UTF-8 "$nwp" "${nwp%.NWP}.txt" | tr -d '\r'
fi
merge=$(ls "$HALVORA_DRIVE_ROOT/c/Halvora 4/Work/Rimage"/*/labelfile.mrg 2>/dev/null | head -n 1 || true)
if [ -n "$merge" ]; then
  echo "== The production system's merge file $merge (Windows-1252 with CR LF, shown as UTF-8):"
  iconv -f WINDOWS-1252 -t UTF-8 "$merge" | tr -d '\r'
fi
echo "== What the simulated production-system library was called with:"
cut -f1-5 "$root/rimage.journal" 2>/dev/null || echo "(nothing yet)"
echo "== What the simulated job software saw:"
cat "$root/ptburn.journal" 2>/dev/null || echo "(nothing yet)"
echo "== What the simulated order software saw:"
cat "$root/tdbridge.journal" 2>/dev/null || echo "(nothing yet)"
echo "== What the simulated job-file publisher saw:"
cat "$root/netpublisher.journal" 2>/dev/null || echo "(nothing yet)"
if command -v sqlite3 >/dev/null && [ -f "$database" ]; then
  echo "== The production record in $(basename "$database"):"
  sqlite3 -header "$database" "select id, produced, copies, fromLibrary, folder from productions"
fi
library="$HALVORA_DRIVE_ROOT/c/Halvora 4/Library"
echo "== The local library's image folder $library:"
ls -l "$library" | grep -v '^total' || true
if command -v sqlite3 >/dev/null && [ -f "$database" ]; then
  echo "== The book in the library's books table:"
  sqlite3 -header "$database" "select id, title, author, duration, diskset, type, isofiles, size, added from books"
  image=$(sqlite3 "$database" "select isofiles from books limit 1")
  if [ -n "$image" ] && cmp -s "$repo/examples/book/C12345_del2.iso" "$library/$image"; then
    echo "-- $image is byte for byte the delivered image"
  fi
fi
echo "== The service's log about the job:"
# Each line without the log file's name in front of it.
grep -a -E "Producter Id|Copying ISO|PTBurnJob|Job Succeeded|Job failed|Job Result|Job timed out|job time out|Adding book to library|Book was added|Clearing complete job" "$log" |
  sed 's/^\[[^|]*|/[/' || true
if [ -n "$service_status" ]; then finish; fi
echo
echo "HalvoraService keeps running: copy a book (an .iso, then its .rmf) into"
echo "  $books"
echo "and follow $log. Press Ctrl-C to stop."
# A Ctrl-C ends this wait at once and runs finish, which stops the service.
status=0
wait "$service_pid" || status=$?
service_status=$status
echo "== HalvoraService has ended by itself"
finish
