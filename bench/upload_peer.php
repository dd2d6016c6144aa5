<?php
// PHP's own multipart parser as a peer of the upload benchmark, run as
// php-cgi: PHP has parsed the body and stored the files before this script
// starts, and removes them when it ends. With UPLOAD_BENCH_REPORT set it
// prints what PHP stored, as bench/upload_bodies.py describes.
if (getenv('UPLOAD_BENCH_REPORT') === false) {
    exit(0);
}
foreach ($_POST as $name => $value) {
    printf("field %s %d %s\n", $name, strlen($value), hash('crc32b', $value));
}
foreach ($_FILES as $name => $file) {
    if ($file['error'] !== UPLOAD_ERR_OK) {
        printf("file %s error %d\n", $name, $file['error']);
        continue;
    }
    printf("file %s %s %d %s\n", $name, $file['name'], $file['size'],
           hash_file('crc32b', $file['tmp_name']));
}
