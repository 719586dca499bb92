// Ondrelle: the wallpaper manager in the tray.
int main() {
    return 0;
}
