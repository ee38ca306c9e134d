# The profile directory that wine gives its programs as USERPROFILE, for the tests that
# look at the saved login there: sourced, not run.
#
#   source tests/windows/wine_profile.sh
#   find_wine_profile WINE || fail ...   # sets profile_windows (C:\users\...) and profile_unix
#
# Wine takes USERPROFILE from a registry key that lives only in its server's memory. Once,
# in CI on a busy two-core machine, the lookup gave no directory after earlier tests of the
# same run had found it, and the message said nothing of what wine answered. So a miss is
# asked again for a few seconds, and what wine answered each time goes to standard error.
find_wine_profile() {
  local wine=$1 attempt
  for attempt in 1 2 3 4 5; do
    # Whatever either says on standard error goes with the test's own output.
    profile_windows=$("$wine" cmd /c 'echo %USERPROFILE%' | tr -d '\r')
    profile_unix=$(winepath -u "$profile_windows")
    [ -d "$profile_unix" ] && return 0
    echo "wine profile, attempt $attempt: cmd echoed '$profile_windows', winepath -u gave '$profile_unix'" >&2
    sleep 1
  done
  return 1
}
