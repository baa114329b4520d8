"""Procedural artwork of the plug-in window (see tools/gen_artwork.py)."""
