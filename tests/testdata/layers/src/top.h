// High layer.
