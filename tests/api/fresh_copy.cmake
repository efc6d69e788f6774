# Replaces TO with a fresh copy of the folder FROM: cmake -DFROM= -DTO= -P fresh_copy.cmake
file(REMOVE_RECURSE "${TO}")
file(COPY "${FROM}/" DESTINATION "${TO}")
