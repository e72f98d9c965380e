# Loading a response, its file name and its groups; load failures and the
# error text they carry.
use strict;
use warnings;
use Test::More;
use Cwd qw(getcwd);
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(tmpdir write_file json_file croaked forge buffer response_record group_record cstring);
use Response;

my $paz = '{"type": "PAZ", "poles": [[-1, 0]], "zeros": []}';
my $path = json_file($paz, $paz, $paz);

my $r = Response::get_response_from_file($path);
isa_ok($r, 'ResponsePtr');
is(ref $r, 'ResponsePtr', 'blessed into ResponsePtr itself');
ok(${$r} > 0, 'the handle carries an address');
is_deeply([ $r->filename ], [$path], 'filename is the name as passed');

my @g = $r->groups;
is(scalar @g, 3, 'one group handle per stage');
is_deeply([ map { ref } @g ], [ ('Response_groupPtr') x 3 ], 'group handles are Response_groupPtr');
is_deeply([ map { $_->sequence } @g ], [ 1, 2, 3 ], 'groups in stage order');

# Each call makes new handles on the same elements.
my @again = $r->groups;
is_deeply([ map { $$_ } @again ], [ map { $$_ } @g ], 'two calls carry equal addresses');
ok(!grep({ $again[$_] == $g[$_] } 0 .. 2), '... in distinct objects');

# Scalar context: the last handle, never a count.
my $last = $r->groups;
is(ref $last, 'Response_groupPtr', 'groups in scalar context: a handle');
is($$last, ${ $g[-1] }, '... the last one');

# A second load of the same file is a response of its own.
my $r2 = Response::get_response_from_file($path);
isnt($$r2, $$r, 'each load gives a new response');

# Dropping the response handle releases nothing.
undef $r;
undef @again;
is_deeply([ $g[0]->params->poles ], [ -1, 0 ], 'groups stay usable after the response handle is gone');

# A number as file name is used in its string form.
{
    my $cwd = getcwd();
    chdir tmpdir() or die $!;
    write_file(qq({"format": "response/1", "stages": [$paz]}), '42');
    my $n = Response::get_response_from_file(42);
    is_deeply([ $n->filename ], ['42'], 'a number as file name');
    chdir $cwd or die $!;
}

# An empty response has no groups: the empty list, undef in scalar context.
{
    my $empty = Response::get_response_from_file(json_file());
    is_deeply([ $empty->groups ], [], 'no stages, no groups');
    my $s = $empty->groups;
    ok(!defined $s, '... undef in scalar context');
}

# Records by hand: a null or empty filename, zero and negative counts.
{
    my @f = forge('ResponsePtr', response_record(filename => 0))->filename;
    is_deeply(\@f, [], 'null filename: nothing');
    my $s = forge('ResponsePtr', response_record(filename => 0))->filename;
    ok(!defined $s, '... undef in scalar context');
    is_deeply([ forge('ResponsePtr', response_record(filename => cstring('')))->filename ], [''],
        'empty filename: one empty string');
    is_deeply([ forge('ResponsePtr', response_record(ngroups => -2, groups => 0))->groups ], [],
        'negative ngroups: no groups');
    my $groups = buffer(group_record(sequence => 7) . group_record(sequence => 8));
    my @two = forge('ResponsePtr', response_record(ngroups => 2, groups => $groups))->groups;
    is_deeply([ map { $$_ } @two ], [ $groups, $groups + 104 ], 'group handles point at each element');
    is_deeply([ map { $_->sequence } @two ], [ 7, 8 ], '... and read them');
}

# ------------------------------------------------------------ failures

my $missing = tmpdir() . '/no-such-file.json';
my $err = croaked(sub { Response::get_response_from_file($missing) });
like($err, qr/\A(.+)\nget_response_from_file: get_response\(\Q$missing\E\) error\.\n\z/s,
    'failed load: error text, then the fixed line naming the file');
my ($text) = $err =~ /\A(.*)\nget_response_from_file:/s;
like($text, qr/\S/, '... the error text is not empty');

# Two failures in a row: the second message carries only its own text.
my $bad = write_file("{\"format\": \"response/1\", \"stages\": [{\"type\": \"BOGUS\"}]}\n", 'bogus-stage.json');
my $err2 = croaked(sub { Response::get_response_from_file($bad) });
like($err2, qr/\A.+\nget_response_from_file: get_response\(\Q$bad\E\) error\.\n\z/s, 'second failed load');
unlike($err2, qr/no-such-file/, '... carries nothing of the first failure');
my $err3 = croaked(sub { Response::get_response_from_file($missing) });
is($err3, $err, 'the same failure again gives the same message');

# A success in between leaves no text behind for the next failure.
Response::get_response_from_file($path);
is(croaked(sub { Response::get_response_from_file($missing) }), $err, 'a success logs nothing');

# Content that is no response at all.
my $junk = write_file("\x00\x01binary junk\n", 'junk.bin');
like(croaked(sub { Response::get_response_from_file($junk) }),
    qr/\A.+\nget_response_from_file: get_response\(\Q$junk\E\) error\.\n\z/s, 'junk content fails to load');

# A name holding a NUL byte is refused, as Perl's own open refuses it: the
# library would read it only up to the NUL, here $path, and load that file.
# The refusal is a load failure like any other, the NUL shown escaped.
{
    my $shown = "$path\\x00.bak";
    is(croaked(sub { Response::get_response_from_file("$path\0.bak") }),
        "$shown: file name contains a NUL byte\nno response loaded from '$shown'\n"
        . "get_response_from_file: get_response($shown) error.\n",
        'a name with a NUL byte is refused, though the name before the NUL loads');
    is(croaked(sub { Response::get_response_from_file("\0") }),
        "\\x00: file name contains a NUL byte\nno response loaded from '\\x00'\n"
        . "get_response_from_file: get_response(\\x00) error.\n", 'a NUL alone');
    # Every control byte and backslash of such a name is escaped, so that
    # the message shows where the NUL lies; a selector changes nothing.
    my $odd = "$path#\\\t\0\x7f\n\x{e9}";
    my $err = croaked(sub { Response::get_response_from_file($odd) });
    my $odd_shown = "$path#\\\\\\x09\\x00\\x7f\\x0a\xe9";
    is($err, "$odd_shown: file name contains a NUL byte\nno response loaded from '$odd_shown'\n"
        . "get_response_from_file: get_response($odd_shown) error.\n", 'control bytes and backslashes escaped');
    # It leaves nothing behind for the next failure, and the name loads
    # without its tail.
    is(croaked(sub { Response::get_response_from_file($missing) }), $err3, 'the next failure carries only its own text');
    isa_ok(Response::get_response_from_file($path), 'ResponsePtr');
}

done_testing;
