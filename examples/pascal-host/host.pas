{ Example host in Free Pascal: loads the delivery-address module at run
  time and calls its plain C interface.

    host [--module PATH] query FUNCTION [ARG...]       prints the packet as JSON
    host [--module PATH] screen CUSTOMER CONSUMER ORDER [NAME]
        opens the screen for that consumer and prints the result text and
        the address packet as JSON ("null" after SAIR)
    host [--module PATH] cep CEP
        looks the CEP up as the screen's CEP field does and prints the
        answer as JSON

  The module is PATH, else $ZEB_MODULE, else libzeb00400.so.1, its SONAME (zeb00400.dll
  on Windows) on the loader's path. Exit codes: 0 done, 1 usage, 2 failure (reason on stderr).
  Build: fpc host.pas }
program host;

{$mode objfpc}{$H+}

uses
  {$ifdef unix}cthreads,{$endif} ctypes, dynlibs, math, sysutils;

type
  TZebBuffer = record
    data: PByte;
    size: csize_t;
  end;
  PZebBuffer = ^TZebBuffer;

  TZebOpenScreen = function(customer, consumer, consumerName, order: PChar; location: PByte;
    locationSize: csize_t; result: PPChar; address: PZebBuffer; error: PPChar): cint; cdecl;
  TZebConnect = function(error: PPChar): cint; cdecl;
  TZebQuery = function(func: PChar; args: PPChar; nargs: csize_t; packet: PZebBuffer;
    failure: PPChar): cint; cdecl;
  TZebPacketToJson = function(data: PByte; size: csize_t; json, error: PPChar): cint; cdecl;
  TZebCepLookup = function(cep: PChar; json, error: PPChar): cint; cdecl;
  TZebFree = procedure(p: Pointer); cdecl;

  EZebFailure = class(Exception);

var
  zebOpenScreen: TZebOpenScreen;
  zebConnect: TZebConnect;
  zebQuery: TZebQuery;
  zebPacketToJson: TZebPacketToJson;
  zebCepLookup: TZebCepLookup;
  zebFree: TZebFree;

procedure LoadModule(const path: string);
var
  lib: TLibHandle;

  function Need(const name: string): Pointer;
  begin
    Result := GetProcedureAddress(lib, name);
    if Result = nil then
      raise EZebFailure.CreateFmt('%s lacks %s', [path, name]);
  end;

begin
  lib := LoadLibrary(path);
  if lib = NilHandle then
    raise EZebFailure.CreateFmt('cannot load %s: %s', [path, GetLoadErrorStr]);
  zebOpenScreen := TZebOpenScreen(Need('zeb_open_screen'));
  zebConnect := TZebConnect(Need('zeb_connect'));
  zebQuery := TZebQuery(Need('zeb_query'));
  zebPacketToJson := TZebPacketToJson(Need('zeb_packet_to_json'));
  zebCepLookup := TZebCepLookup(Need('zeb_cep_lookup'));
  zebFree := TZebFree(Need('zeb_free'));
end;

{ Copies a text the module handed back and releases it. }
function TakeText(p: PChar): string;
begin
  if p = nil then
    Result := ''
  else
    Result := StrPas(p);
  zebFree(p);
end;

{ Copies a buffer the module handed back and releases it. }
function TakeBytes(var b: TZebBuffer): RawByteString;
begin
  SetLength(Result, b.size);
  if b.size > 0 then
    Move(b.data^, Result[1], b.size);
  zebFree(b.data);
  b.data := nil;
  b.size := 0;
end;

procedure Connect;
var
  error: PChar = nil;
begin
  if zebConnect(@error) <> 0 then
    raise EZebFailure.Create('connect: ' + TakeText(error));
end;

function Query(const func: string; const args: array of string): RawByteString;
var
  argv: array of PChar;
  i: Integer;
  packet: TZebBuffer;
  failure: PChar = nil;
  rc: cint;
begin
  SetLength(argv, Length(args) + 1);
  for i := 0 to High(args) do
    argv[i] := PChar(args[i]);
  argv[Length(args)] := nil;
  packet.data := nil;
  packet.size := 0;
  rc := zebQuery(PChar(func), @argv[0], Length(args), @packet, @failure);
  Result := TakeBytes(packet);
  if rc <> 0 then
    raise EZebFailure.Create(func + ': ' + TakeText(failure));
  zebFree(failure);
end;

function PacketToJson(const packet: RawByteString): string;
var
  json: PChar = nil;
  error: PChar = nil;
begin
  if zebPacketToJson(PByte(PChar(packet)), Length(packet), @json, @error) <> 0 then
    raise EZebFailure.Create('packet: ' + TakeText(error));
  Result := TakeText(json);
end;

function CepLookup(const cep: string): string;
var
  json: PChar = nil;
  error: PChar = nil;
begin
  if zebCepLookup(PChar(cep), @json, @error) <> 0 then
    raise EZebFailure.Create('cep: ' + TakeText(error));
  Result := TakeText(json);
end;

procedure RunScreen(const customer, consumer, order, name: string);
var
  location, packet: RawByteString;
  address: TZebBuffer;
  result: PChar = nil;
  error: PChar = nil;
begin
  { The consumer's registered address carries the location the screen pre-fills. }
  location := Query('getEndCons', [customer, consumer]);
  address.data := nil;
  address.size := 0;
  if zebOpenScreen(PChar(customer), PChar(consumer), PChar(name), PChar(order), PByte(PChar(location)),
    Length(location), @result, @address, @error) <> 0 then
    raise EZebFailure.Create('screen: ' + TakeText(error));
  WriteLn('result: ', TakeText(result));
  packet := TakeBytes(address);
  if packet = '' then
    WriteLn('address: null')
  else
    Write('address: ', PacketToJson(packet));
end;

function Usage: Integer;
begin
  WriteLn(StdErr, 'usage: host [--module PATH] query FUNCTION [ARG...]');
  WriteLn(StdErr, '       host [--module PATH] screen CUSTOMER CONSUMER ORDER [NAME]');
  WriteLn(StdErr, '       host [--module PATH] cep CEP');
  Result := 1;
end;

function Run: Integer;
var
  path, name: string;
  first, i: Integer;
  args: array of string;
begin
  path := GetEnvironmentVariable('ZEB_MODULE');
  if path = '' then
    path := {$ifdef windows}'zeb00400.dll'{$else}'libzeb00400.so.1'{$endif};
  first := 1;
  if (ParamCount >= 2) and (ParamStr(1) = '--module') then
  begin
    path := ParamStr(2);
    first := 3;
  end;
  if (ParamCount >= first + 1) and (ParamStr(first) = 'query') then
  begin
    LoadModule(path);
    Connect;
    SetLength(args, ParamCount - first - 1);
    for i := 0 to High(args) do
      args[i] := ParamStr(first + 2 + i);
    Write(PacketToJson(Query(ParamStr(first + 1), args)));
    Exit(0);
  end;
  if (ParamStr(first) = 'screen') and (ParamCount - first in [3, 4]) then
  begin
    LoadModule(path);
    Connect;
    if ParamCount - first = 4 then
      name := ParamStr(first + 4)
    else
      name := 'Consumidor';
    RunScreen(ParamStr(first + 1), ParamStr(first + 2), ParamStr(first + 3), name);
    Exit(0);
  end;
  if (ParamStr(first) = 'cep') and (ParamCount - first = 1) then
  begin
    { The lookup connects by itself, and answers without a database. }
    LoadModule(path);
    WriteLn(CepLookup(ParamStr(first + 1)));
    Exit(0);
  end;
  Result := Usage;
end;

begin
  { Free Pascal unmasks floating-point exceptions that C and C++ libraries
    expect masked; Qt would stop on the first one. }
  SetExceptionMask([exInvalidOp, exDenormalized, exZeroDivide, exOverflow, exUnderflow, exPrecision]);
  try
    ExitCode := Run;
  except
    on e: Exception do
    begin
      WriteLn(StdErr, 'host: ', e.Message);
      ExitCode := 2;
    end;
  end;
end.
