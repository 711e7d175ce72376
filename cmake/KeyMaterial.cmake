# Key material is a build setting: KVR_KEY_FILE names a text file of hex
# strings (see config/keys.txt); the values are turned into a generated header.
# Stores can only be read by a build that uses the values they were written with.
set(KVR_KEY_FILE "${PROJECT_SOURCE_DIR}/config/keys.txt" CACHE FILEPATH "Key material file")
