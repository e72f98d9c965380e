# Response::Inventory::last_error: the kind of the thread's last failure of
# the library, beside the message, whatever the message says.
use strict;
use warnings;

use Test::More;
use FindBin;
use File::Temp qw(tempdir);
use Response;
use Response::Inventory;

my $data = "$FindBin::Bin/../../tests/data";
my $dir = tempdir(CLEANUP => 1);
sub write_file {
    my ($name, $text) = @_;
    open my $fh, '>', "$dir/$name" or die "$dir/$name: $!";
    print {$fh} $text;
    close $fh;
    return "$dir/$name";
}
my $good = write_file('good.pz', "ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 2\n");
my $bad = write_file('bad.pz', "ZEROS 1\nPOLES 1\nabc\n");
my $empty = write_file('empty.xml', '');
my $anmo = "$data/resp/RESP.IU.ANMO.00.BHZ";
my $every = Response::get_response_from_file("$data/json/every_stage.json");
my ($fap) = grep { $_->id eq 'FAP' } $every->groups;

for my $case (
    # what fails, the call, its kind
    ['a missing file', sub { Response::get_response_from_file("$dir/missing") }, 'open'],
    ['a name holding a NUL byte', sub { Response::get_response_from_file("$good\0x") }, 'open'],
    ['an empty file', sub { Response::get_response_from_file($empty) }, 'not-response'],
    ['a malformed file', sub { Response::get_response_from_file($bad) }, 'malformed'],
    ['several epochs', sub { Response::get_response_from_file($anmo) }, 'selection'],
    ['a selector that does not parse', sub { Response::get_response_from_file("$anmo#IU.ANMO.00.BHZ\@x") }, 'argument'],
    ['a frequency outside a table', sub { $fap->eval(1e9) }, 'range'],
    ['pressure in velocity',
     sub { Response::Inventory::evaluate("$data/stationxml/hydrophone_response_PA.xml", [1], units => 'vel') }, 'units'],
    ['describe of a missing file', sub { Response::Inventory::describe("$dir/missing") }, 'open'],
    ['a catalog of an empty file', sub { Response::Inventory->open($empty) }, 'not-response'],
) {
    my ($what, $call, $kind) = @$case;
    ok(!eval { $call->(); 1 }, "$what fails");
    my $message = $@;
    is(Response::Inventory::last_error(), $kind, "$what: $kind") or diag($message);
    # A call that succeeds after it leaves no failure.
    Response::get_response_from_file($good);
    is(Response::Inventory::last_error(), 'none', "$what, then a load that succeeds: none");
}

# A check of the module's own, before any library call, leaves the kind as it was.
eval { Response::get_response_from_file("$dir/missing") };
eval { ResponsePtr::groups('not an object') };
like($@, qr/is not of type ResponsePtr/, 'an argument the module refuses');
is(Response::Inventory::last_error(), 'open', 'leaves the kind of the library failure before it');

# The library's texts in the messages are as before: only the log's own lines.
eval { Response::get_response_from_file("$dir/missing") };
my $once = $@;
eval { Response::get_response_from_file("$dir/missing") };
is($@, $once, 'a second failure of the same call gives the same message');

done_testing;
