// The program that the test programs' shared precompiled header is built for.
int main() {
    return 0;
}
