// A C++ program built against the installed CMake package: labels and verifies one image.
#include <korvix_images_checker.h>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string dir = argv[1];
    std::ofstream(dir + "/scatter.xml")
        << "<root><storage_type name=\"UFS\"><partition_index><file_name>b.img</file_name>"
           "</partition_index></storage_type></root>";
    std::ofstream(dir + "/b.img") << "other image bytes";

    std::string last_name;
    const images_checker_callbacks callbacks{
        &last_name, nullptr, [](void* user_data, int32_t, uint64_t, const char* name) {
            *static_cast<std::string*>(user_data) = name;
        }};
    const int labelled = korvix_images_checker_label((dir + "/scatter.xml").c_str(), &callbacks);
    std::ofstream(dir + "/b.img", std::ios::app) << "changed";
    const int verified = korvix_images_checker_verify((dir + "/scatter.xml").c_str(), &callbacks);
    std::cout << "\nlabel " << labelled << ", verify after change " << verified << ", last image "
              << last_name << '\n';
    return labelled == KORVIX_IMAGES_CHECKER_OK && verified == KORVIX_IMAGES_CHECKER_FAILED
                   && last_name == "b.img"
               ? 0
               : 1;
}
