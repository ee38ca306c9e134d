# What takes the room in a statically linked executable: the linker map (ld -Map) summed by
# the archive each piece of code and data came from, in KB. Sections that are loaded from
# the file count; debugging sections and zero-filled data do not.
#
#   awk -f bench/room.awk build/cmd/brindlecove.map
function hex(s,   i, v) {
  v = 0
  s = tolower(substr(s, 3))
  for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return v
}
function origin(file) {
  if (file ~ /libcrypto\.a/) return "OpenSSL libcrypto"
  if (file ~ /libssl\.a/) return "OpenSSL libssl"
  if (file ~ /libcurl\.a/) return "libcurl"
  if (file ~ /libcares\.a/) return "c-ares"
  if (file ~ /libz\.a/) return "zlib"
  if (file ~ /libstdc\+\+\.a|libsupc\+\+/) return "libstdc++"
  if (file ~ /\/lib(c|m|pthread|dl|rt|gcc|gcc_eh)\.a|crt[^\/]*\.o/) return "glibc and libgcc"
  return "brindlecove"
}
# Sections that take room in memory and in the file; debugging sections do not count.
function counted(section) {
  return section ~ /^\.(text|rodata|data|tdata|eh_frame|gcc_except_table|init_array|fini_array)/
}
/^Linker script and memory map/ { inmap = 1 }
!inmap { next }
/^ \.[^ ]+ +0x[0-9a-f]+ +0x[0-9a-f]+ / { if (counted($1)) room[origin($4)] += hex($3); pending = ""; next }
/^ \.[^ ]+$/ { pending = $1; next }
pending != "" && /^ +0x[0-9a-f]+ +0x[0-9a-f]+ / { if (counted(pending)) room[origin($3)] += hex($2); pending = ""; next }
{ pending = "" }
END { for (o in room) printf "  %6.0f KB  %s\n", room[o] / 1000, o }
