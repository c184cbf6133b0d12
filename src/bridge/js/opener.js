// Page-side library; filled in with its service.
