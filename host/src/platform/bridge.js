// Placeholder: the GTK backend's page bridge.
