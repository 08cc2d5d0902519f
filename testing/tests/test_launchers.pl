#!/usr/bin/perl
# The tests of a build tree whose command does not start with the launcher, read from CTest's
# JSON listing (ctest --show-only=json-v1), where each argument is one string however the path
# is spelt: CTest's -V listing escapes some characters of a path and quotes some arguments.
# usage: test_launchers.pl <listing> <launcher>
# prints "tests <count>", then "outside <name>: <command's first word>" for each such test.
use strict;
use warnings;
use JSON::PP;

my ($listing, $launcher) = @ARGV;
open(my $file, '<:raw', $listing) or die "cannot read $listing: $!\n";
my $text = do { local $/; <$file> };
# The listing is UTF-8 (CTest may escape a letter as \uXXXX); its texts go back to UTF-8 bytes, so
# that they compare with the launcher's path as the file system has it.
my $tests = JSON::PP->new->utf8->decode($text)->{tests};
print "tests ", scalar(@$tests), "\n";
for my $test (@$tests) {
    my $first = $test->{command} ? $test->{command}[0] : "(no command)";
    my $name = $test->{name};
    utf8::encode($first);
    utf8::encode($name);
    print "outside $name: $first\n" if $first ne $launcher;
}
