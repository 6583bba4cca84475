/* A CAD host built against the installed library: converts the STL file argv[1] and prints the result. */
#include <stdio.h>
#include <dovrakin_core.h>

int main(int argc, char** argv) {
    FILE* in = argc > 1 ? fopen(argv[1], "rb") : NULL;
    if (!in || fseek(in, 0, SEEK_END) != 0) return 1;
    const uint32_t len = (uint32_t)ftell(in);
    uint8_t* buffer = alloc(len);
    rewind(in);
    const int read_all = fread(buffer, 1, len, in) == len;
    fclose(in);
    if (!read_all || parse(buffer, len) <= 0) return 1;
    const int32_t faces = convert(0.05, 1.0, 0x2F);
    printf("faces %d step %u\n", faces, step_len());
    return faces > 0 && step_len() > 0 ? 0 : 1;
}
