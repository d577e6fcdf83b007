# Run by cpack once the package's files are staged, before it packs them:
# every folder gets 0755, as the install asks, even where the umask of the
# one who builds the package took bits away when the folder was made.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
