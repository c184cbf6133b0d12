// Link interception: filled in with the opener.
