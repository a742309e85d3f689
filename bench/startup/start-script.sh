#!/bin/sh
# Alternative (e) of the start-up comparison: how applications are commonly started on Unix
# without a native launcher. Installed as <home>/bin/<name> beside <home>/lib/*.jar, it does what
# typical generated start scripts do: follow links to find its home, look at the system, pick
# java from JAVA_HOME or the PATH, raise the open-file limit, then exec java with the class path.

main_class=corvane.examples.hello.Hello

die() {
    echo "$*" >&2
    exit 1
}

# The script may be started through a chain of symbolic links; its home is the parent of the
# directory the real file lies in.
app_path=$0
while [ -h "$app_path" ]; do
    listing=$(ls -ld "$app_path")
    link=${listing#*' -> '}
    case $link in
        /*) app_path=$link ;;
        *) app_path=$(dirname "$app_path")/$link ;;
    esac
done
app_home=$(cd "$(dirname "$app_path")/.." > /dev/null && pwd -P) || die "cannot find the home of $0"

darwin=false
case $(uname) in
    Darwin*) darwin=true ;;
esac

if [ -n "$JAVA_HOME" ]; then
    java_cmd=$JAVA_HOME/bin/java
    [ -x "$java_cmd" ] || die "JAVA_HOME is set to an invalid directory: $JAVA_HOME"
else
    java_cmd=java
    command -v java > /dev/null 2>&1 || die "no java on the PATH and JAVA_HOME is not set"
fi

# shellcheck disable=SC3045  # every sh that such scripts run on has ulimit -H -n
if ! "$darwin"; then
    max_fd=$(ulimit -H -n) || max_fd=
    case $max_fd in
        '' | unlimited) ;;
        *) ulimit -n "$max_fd" 2> /dev/null ;;
    esac
fi

class_path=
for jar in "$app_home"/lib/*.jar; do
    class_path=${class_path:+$class_path:}$jar
done

# JAVA_OPTS and APP_OPTS are split on blanks on purpose, as such scripts do.
# shellcheck disable=SC2086
exec "$java_cmd" $JAVA_OPTS $APP_OPTS -classpath "$class_path" "$main_class" "$@"
