#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; silent when all are present.
# (xorriso, libarchive-tools, acl and strace only for the tests, which read images back (bsdtar
# also where paths are longer than xorriso takes), give files ACLs and stop the stand-in at chosen
# calls.)
set -euo pipefail
packages=(g++ cmake ninja-build qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
          qt6-qpa-plugins libgl-dev libboost-stacktrace-dev pkg-config libisofs-dev xorriso libarchive-tools acl strace
          xvfb xauth openbox xdotool x11-utils "$@")
args=("$@")

# Goes on as root: runs this script again through sudo, or says how to run it as root.
become_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    if command -v sudo >/dev/null; then
        exec sudo "$0" "${args[@]}"
    fi
    local again
    printf -v again ' %q' "$(realpath "$0")" "${args[@]}"
    echo "Run as root, then try again:  su -c $(printf %q "${again# }")" >&2
    exit 1
}

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    become_root
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Whether apt-get source finds this version of libisofs.
has_libisofs_source() {
    apt-cache showsrc --only-source libisofs 2>/dev/null | grep -qxF "Version: $1"
}

# Adds deb-src twins of the system's own apt entries that serve libisofs, read from both forms of
# apt's sources: deb822 stanzas (*.sources) and one-line entries (sources.list, *.list).
add_libisofs_source_entries() {
    local uris stanzas lines sources=() lists=() file
    uris=$(apt-cache policy libisofs-dev | awk '$1 ~ /^[0-9]+$/ && $NF == "Packages" { print $2 }')
    for file in /etc/apt/sources.list.d/*.sources; do [ -f "$file" ] && sources+=("$file"); done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$file" ] && lists+=("$file"); done
    stanzas=$(awk -v uris="$uris" '
        BEGIN { RS = ""; n = split(uris, u, "\n"); for (i = 1; i <= n; i++) { sub(/\/$/, "", u[i]); served[u[i]] = 1 } }
        {
            n = split($0, line, "\n"); types = ""; enabled = "yes"; wanted = 0; fields = ""
            for (i = 1; i <= n; i++) {
                if (line[i] ~ /^#/) continue
                key = tolower(line[i]); value = line[i]; sub(/^[^:]*:[ \t]*/, "", value)
                if (key ~ /^types:/) { types = " " value " "; continue }
                if (key ~ /^enabled:/) enabled = tolower(value)
                if (key ~ /^uris:/) {
                    m = split(value, w, /[ \t]+/)
                    for (j = 1; j <= m; j++) { sub(/\/$/, "", w[j]); if (w[j] in served) wanted = 1 }
                }
                fields = fields line[i] "\n"
            }
            if (wanted && enabled != "no" && types ~ / deb / && types !~ / deb-src /)
                printf "Types: deb-src\n%s\n", fields
        }' "${sources[@]}" </dev/null)
    lines=$(awk -v uris="$uris" '
        BEGIN { n = split(uris, u, "\n"); for (i = 1; i <= n; i++) { sub(/\/$/, "", u[i]); served[u[i]] = 1 } }
        $1 == "deb" || $1 == "deb-src" {
            entry = $0; sub(/^[ \t]*deb(-src)?[ \t]+/, "", entry)
            uri = entry; sub(/^\[[^]]*\][ \t]*/, "", uri); split(uri, f, /[ \t]+/); sub(/\/$/, "", f[1])
            if ($1 == "deb-src") present[entry] = 1
            else if (f[1] in served) wanted[++count] = entry
        }
        END { for (i = 1; i <= count; i++) if (!(wanted[i] in present)) print "deb-src " wanted[i] }
    ' "${lists[@]}" </dev/null)
    write_apt_source folder-backup-src.sources "$stanzas"
    write_apt_source folder-backup-src.list "$lines"
}

# Runs a command as the owner of this checkout, so that what it leaves there is theirs also when
# this script runs as root.
as_checkout_owner() {
    local owner group
    owner=$(stat -c %u "$checkout")
    group=$(stat -c %g "$checkout")
    if [ "$(id -u)" -eq 0 ] && [ "$owner" -ne 0 ]; then
        setpriv --reuid="$owner" --regid="$group" --clear-groups -- "$@"
    else
        "$@"
    fi
}

# Writes an apt source file whole, or none when there is nothing to write.
write_apt_source() {
    [ -n "$2" ] || return 0
    local temporary
    temporary=$(mktemp /etc/apt/folder-backup-src.XXXXXX)
    printf '%s\n' "$2" >"$temporary"
    chmod 644 "$temporary"
    mv "$temporary" "/etc/apt/sources.list.d/$1"
}

install_missing "${packages[@]}"

# Where the installed libisofs lacks one of our fixes, the build makes its own from Debian's source
# package of the installed version (platform/hdiutil/libisofs/). That needs these tools and the
# source, fetched here once per version into .deps/ of this checkout, so that no build needs the
# network; apt-get source needs a deb-src entry of the system's own archive.
checkout=$(cd "$(dirname "$0")" && pwd)
version=$(dpkg-query -W -f='${source:Version}' libisofs-dev)
if [ -n "$("$checkout/platform/hdiutil/libisofs/fixes-needed.sh" "$version")" ]; then
    install_missing dpkg-dev make gcc patch zlib1g-dev libacl1-dev
    fetched="$checkout/.deps/libisofs-$version"
    if [ ! -f "$fetched/configure" ]; then
        if ! has_libisofs_source "$version"; then
            become_root
            apt-get update -qq
            if ! has_libisofs_source "$version"; then
                echo "Adding the source entries of libisofs to apt"
                add_libisofs_source_entries
                apt-get update -qq
            fi
            if ! has_libisofs_source "$version"; then
                echo "apt-get source finds no libisofs $version; upgrade libisofs-dev and try again" >&2
                exit 1
            fi
        fi
        echo "Fetching the source of libisofs $version"
        as_checkout_owner "$checkout/platform/hdiutil/libisofs/fetch-source.sh" "$version" "$fetched"
    fi
fi
