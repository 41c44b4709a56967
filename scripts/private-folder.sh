# Folders that a script running as root writes into: made afresh for it alone, so that no other
# user can put anything in them or have a write go through a name they made first. Sourced.

# Makes DIR anew with mode 0700 for the caller alone. An old DIR of the caller's own is removed
# first (never across a mount); a link, a file, or a folder of someone else's at the name is
# refused and left as it is.
fresh_private_dir() {
  local dir=$1
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then
    echo "$dir is not a folder of its own: refused" >&2
    return 1
  fi
  if [ -d "$dir" ]; then
    if [ "$(stat -c %u -- "$dir")" != "$(id -u)" ]; then
      echo "$dir belongs to another user: refused" >&2
      return 1
    fi
    rm -rf --one-file-system -- "$dir"
  fi
  # mkdir fails when anything was put at the name since: nothing is taken over.
  (umask 077 && mkdir -- "$dir")
}

# Copies the package DEB into a new private folder /nivex-check of the system root ROOT under its
# own name, and prints the path it has inside ROOT: installing that path installs this package
# and no other that was put beside it.
stage_package() {
  local root=$1 deb=$2 name
  name=$(basename -- "$deb")
  case $name in
    *.deb) ;;
    *) echo "$deb is not a .deb" >&2; return 1 ;;
  esac
  fresh_private_dir "$root/nivex-check" || return 1
  cp -- "$deb" "$root/nivex-check/$name"
  printf '/nivex-check/%s\n' "$name"
}
